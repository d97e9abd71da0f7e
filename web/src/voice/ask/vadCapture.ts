// Voice detection: the detector's speech start opens a session, its frames stream while the
// speech lasts, its speech end finishes the session and a misfire cancels it.
//
// The start command can still be in flight when the speech already ended (short questions,
// slow connects): the end is then remembered and sent as soon as the session opens, and no frame
// is sent after the speech end. A new speech start during that time continues the pending
// session rather than opening a second one.
import { AskSessionCore, errorText } from "./askSession";
import { floatArrayToPcm16Base64 } from "./pcm";

type Pending = "none" | "end" | "cancel";

export class VadCapture extends AskSessionCore {
  private startInFlight = false;
  private pendingAfterStart: Pending = "none";

  speechStart(): void {
    if (this.startInFlight) {
      // The same utterance goes on: take back a remembered end or cancel.
      if (this.pendingAfterStart === "end") this.setTranscribing(false);
      this.pendingAfterStart = "none";
      return;
    }
    if (this.sessionActive || this.removed) return;
    void this.openSession();
  }

  private async openSession(): Promise<void> {
    this.resetSession();
    const serial = this.serial;
    const sessionId = this.deps.newSessionId();
    this.sessionId = sessionId;
    this.startInFlight = true;
    this.pendingAfterStart = "none";
    try {
      const token = await this.deps.getAccessToken();
      this.log("invoke-stt-stream-start", { sessionId, captureMode: "vad", tokenPresent: token.length > 0 });
      await this.deps.stt.start(token, sessionId, "vad");
    } catch (error) {
      this.startInFlight = false;
      if (serial !== this.serial) return;
      this.resetSession();
      this.setTranscribing(false);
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
    if (this.removed || pending === "cancel") {
      this.pendingAfterStart = "none";
      this.resetSession();
      this.setTranscribing(false);
      this.cancelQuietly();
      return;
    }
    if (pending === "end") {
      this.pendingAfterStart = "none";
      await this.finishUtterance();
      return;
    }
    this.acceptingFrames = true;
  }

  /** Every frame the detector processed (1536 samples at 16 kHz). */
  frame(samples: Float32Array): void {
    if (!this.sessionStarted || !this.sessionActive || !this.acceptingFrames) return;
    const serial = this.serial;
    this.deps.stt.sendFrame(floatArrayToPcm16Base64(samples)).catch((error: unknown) => {
      if (serial !== this.serial) return;
      this.resetSession();
      this.view.showError(errorText(error, "Failed to stream Ask Mode audio"));
    });
  }

  misfire(): void {
    if (this.startInFlight) {
      if (this.pendingAfterStart === "end") this.setTranscribing(false);
      this.pendingAfterStart = "cancel";
      return;
    }
    if (!this.sessionActive || this.awaitingFinal) return;
    this.resetSession();
    this.setTranscribing(false);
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
    if (!this.sessionActive) this.setTranscribing(false);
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
      this.setTranscribing(false);
      this.view.showError(errorText(error, "Failed to finish Ask Mode streaming"));
    }
  }

  remove(): void {
    this.removed = true;
    if (this.sessionStarted && this.sessionActive && !this.awaitingFinal) this.cancelQuietly();
  }
}
