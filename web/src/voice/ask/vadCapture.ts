// Voice detection: the detector's speech start opens a session, its frames stream while the
// speech lasts, its speech end finishes the session and a misfire cancels it.
//
// Nothing said is lost to the time a session takes to open: frames from the speech start are
// queued (the last 32) until `stt_stream_start` has answered and then sent first, in order. The
// speech can already have ended by then (short questions, slow connects): the end is remembered
// and sent after the queued frames. A new speech start during that time continues the pending
// session. A speech start while an earlier utterance still awaits its final transcript opens a
// session of its own (the shell lets an ended session finish on its own), and each final is
// submitted as it comes.
import { AskSessionCore, errorText } from "./askSession";
import { floatArrayToPcm16Base64 } from "./pcm";

export const VAD_MAX_PRESESSION_FRAMES = 32;

type Pending = "none" | "end" | "cancel";

export class VadCapture extends AskSessionCore {
  private startInFlight = false;
  private pendingAfterStart: Pending = "none";
  private queue: string[] = [];
  /** Ended sessions whose final transcript has not come yet. */
  private readonly awaiting = new Set<string>();

  override owns(sessionId: string | undefined): boolean {
    return sessionId !== undefined && (sessionId === this.sessionId || this.awaiting.has(sessionId));
  }

  speechStart(): void {
    if (this.startInFlight) {
      // The same utterance goes on: take back a remembered end or cancel.
      this.pendingAfterStart = "none";
      this.showTranscribing();
      return;
    }
    if (this.removed) return;
    if (this.sessionActive && !this.awaitingFinal) return;
    if (this.sessionActive && this.awaitingFinal && this.sessionId) {
      // The earlier utterance finishes on its own; this one gets its own session.
      this.awaiting.add(this.sessionId);
    }
    void this.openSession();
  }

  private showTranscribing(): void {
    const ending = this.startInFlight && this.pendingAfterStart === "end";
    this.setTranscribing(ending || this.awaitingFinal || this.awaiting.size > 0);
  }

  private async openSession(): Promise<void> {
    this.resetSession();
    const serial = this.serial;
    const sessionId = this.deps.newSessionId();
    this.sessionId = sessionId;
    this.startInFlight = true;
    this.pendingAfterStart = "none";
    this.queue = [];
    try {
      const token = await this.deps.getAccessToken();
      this.log("invoke-stt-stream-start", { sessionId, captureMode: "vad", tokenPresent: token.length > 0 });
      await this.deps.stt.start(token, sessionId, "vad");
    } catch (error) {
      this.startInFlight = false;
      if (serial !== this.serial) return;
      this.resetSession();
      this.queue = [];
      this.showTranscribing();
      if (!this.removed) this.view.showError(errorText(error, "Failed to start Ask Mode streaming"));
      return;
    }
    this.startInFlight = false;
    if (serial !== this.serial) {
      // The session ended on the backend side while it opened; make sure the shell lets it go.
      this.cancelQuietly();
      return;
    }
    this.sessionStarted = true;
    this.sessionActive = true;
    this.log("stt-stream-start-ready", { sessionId });
    // Set by the detector's callbacks while the start was awaited.
    const pending = this.pendingAfterStart as Pending;
    this.pendingAfterStart = "none";
    const queued = this.queue.splice(0);
    if (this.removed || pending === "cancel") {
      this.resetSession();
      this.showTranscribing();
      this.cancelQuietly();
      return;
    }
    for (const frame of queued) this.send(frame);
    if (pending === "end") {
      await this.finishUtterance();
      return;
    }
    this.acceptingFrames = true;
  }

  /** Every frame the detector processed (1536 samples at 16 kHz). */
  frame(samples: Float32Array): void {
    if (this.startInFlight && this.pendingAfterStart === "none") {
      if (this.queue.length >= VAD_MAX_PRESESSION_FRAMES) this.queue.shift();
      this.queue.push(floatArrayToPcm16Base64(samples));
      return;
    }
    if (!this.sessionStarted || !this.sessionActive || !this.acceptingFrames) return;
    this.send(floatArrayToPcm16Base64(samples));
  }

  private send(frame: string): void {
    const serial = this.serial;
    this.deps.stt.sendFrame(frame).catch((error: unknown) => {
      if (serial !== this.serial) return;
      this.resetSession();
      this.view.showError(errorText(error, "Failed to stream Ask Mode audio"));
    });
  }

  misfire(): void {
    if (this.startInFlight) {
      this.pendingAfterStart = "cancel";
      this.showTranscribing();
      return;
    }
    if (!this.sessionActive || this.awaitingFinal) return;
    this.resetSession();
    this.showTranscribing();
    this.cancelQuietly();
  }

  speechEnd(): void {
    if (this.startInFlight) {
      this.pendingAfterStart = "end";
      this.setTranscribing(true);
      return;
    }
    if (this.sessionActive && !this.awaitingFinal) {
      void this.finishUtterance();
      return;
    }
    if (!this.sessionActive) this.showTranscribing();
  }

  private async finishUtterance(): Promise<void> {
    const serial = this.serial;
    this.acceptingFrames = false;
    this.awaitingFinal = true;
    this.setTranscribing(true);
    try {
      await this.deps.stt.end();
      this.log("stt_stream_end-ok", { captureMode: "vad" });
    } catch (error) {
      if (serial !== this.serial) return;
      this.resetSession();
      this.showTranscribing();
      this.view.showError(errorText(error, "Failed to finish Ask Mode streaming"));
    }
  }

  /** The final of the current session, or of an earlier one that was still finishing. */
  override async handleFinal(text: string, sessionId?: string): Promise<void> {
    if (sessionId !== undefined && sessionId !== this.sessionId && this.awaiting.delete(sessionId)) {
      this.log("stt_final", { sessionId, chars: text.length });
      this.showTranscribing();
      await this.submitText(text);
      return;
    }
    await super.handleFinal(text);
    this.showTranscribing();
  }

  override handleStreamError(code: string | undefined, message: string | undefined, sessionId?: string): void {
    if (sessionId !== undefined && sessionId !== this.sessionId && this.awaiting.delete(sessionId)) {
      this.showTranscribing();
      this.view.showError(`Ask Mode streaming error: ${code || "unknown"}: ${message || "Streaming error"}`);
      return;
    }
    super.handleStreamError(code, message);
    this.showTranscribing();
  }

  override handleStreamClosed(reason?: string, sessionId?: string): void {
    if (sessionId !== undefined && sessionId !== this.sessionId && this.awaiting.delete(sessionId)) {
      this.showTranscribing();
      return;
    }
    super.handleStreamClosed(reason);
    this.showTranscribing();
  }

  remove(): void {
    this.removed = true;
    if (this.sessionStarted && this.sessionActive && !this.awaitingFinal) this.cancelQuietly();
  }
}
