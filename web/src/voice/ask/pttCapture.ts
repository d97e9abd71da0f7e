// Push-to-talk: hold Space (or Enter) to stream the microphone; release ends the utterance after
// a short trailing capture. Frames made while the session is still opening are queued (the last
// 32) and sent first; at most four frame sends are outstanding and the end goes out only after
// all of them settled.
import { AskSessionCore, errorText, type AskDeps } from "./askSession";
import { openMicrophone, stopMicrophone, type AudioPort, type MicrophoneStream, type PcmContext } from "./microphone";
import { floatArrayToPcm16Base64 } from "./pcm";

export const PTT_SCRIPT_PROCESSOR_BUFFER_SIZE = 512;
export const PTT_IDLE_TEARDOWN_MS = 10_000;
export const PTT_TRAILING_CAPTURE_MS = 120;
export const PTT_MAX_PENDING_FRAME_SENDS = 4;
export const PTT_MAX_PRESESSION_FRAMES = 32;
const SAMPLE_RATE = 16_000;

class CaptureSuperseded extends Error {}

export interface PttDeps extends AskDeps {
  audio: AudioPort;
  microphoneDeviceId?: string | null;
}

export class PttCapture extends AskSessionCore {
  private startInFlight = false;
  private stopRequestedDuringStart = false;
  private stream: MicrophoneStream | null = null;
  private context: PcmContext | null = null;
  private detach: (() => void) | null = null;
  private preparing: Promise<void> | null = null;
  private generation = 0;
  private queue: string[] = [];
  private readonly inFlight = new Set<Promise<void>>();
  private idleTimer: unknown = null;
  private trailingTimer: unknown = null;
  private startedAt = 0;

  constructor(private readonly ptt: PttDeps) {
    super(ptt);
  }

  get isRecording(): boolean {
    return this.recording;
  }

  /** Key-up may end recording only while something is under way. */
  get isBusy(): boolean {
    return this.recording || this.sessionActive || this.startInFlight;
  }

  private since(): number {
    return this.now() - this.startedAt;
  }

  // --- microphone

  /** Opens the microphone and the 16 kHz processor; concurrent callers share one preparation. */
  prepare(): Promise<void> {
    if (this.detach) return Promise.resolve();
    if (this.preparing) return this.preparing;
    const generation = this.generation;
    const run = async () => {
      const { audio } = this.ptt;
      if (!audio.supported()) throw new Error("Transcription failed");
      const stream = this.stream ?? (await openMicrophone(audio.getUserMedia, this.ptt.microphoneDeviceId));
      if (this.removed || generation !== this.generation) {
        if (stream !== this.stream) stopMicrophone(stream);
        throw new CaptureSuperseded("capture was torn down");
      }
      this.stream = stream;
      this.context ??= audio.createContext(SAMPLE_RATE);
      if (this.context.state === "suspended") await this.context.resume();
      if (this.removed || generation !== this.generation) throw new CaptureSuperseded("capture was torn down");
      this.detach = this.context.attach(stream, PTT_SCRIPT_PROCESSOR_BUFFER_SIZE, (samples) => this.onBuffer(samples));
      this.log("capture-ready");
    };
    const preparing = run().finally(() => {
      if (this.preparing === preparing) this.preparing = null;
    });
    this.preparing = preparing;
    return preparing;
  }

  teardown(): void {
    this.generation++;
    this.preparing = null;
    this.clearTimer("idleTimer");
    this.clearTimer("trailingTimer");
    this.detach?.();
    this.detach = null;
    void this.context?.close().catch(() => undefined);
    this.context = null;
    stopMicrophone(this.stream);
    this.stream = null;
    this.queue = [];
  }

  private clearTimer(which: "idleTimer" | "trailingTimer"): void {
    if (this[which] !== null) this.timers.clearTimeout(this[which]);
    this[which] = null;
  }

  /** Called with channel 0 of every processor buffer. */
  onBuffer(samples: Float32Array): void {
    if (this.acceptingFrames || (this.startInFlight && !this.stopRequestedDuringStart)) {
      this.sendFrame(floatArrayToPcm16Base64(samples));
    }
  }

  // --- frames

  private sendFrame(frame: string): void {
    if (!this.sessionActive) {
      if (!this.startInFlight) return;
      if (this.queue.length === 0) this.log("first-pcm-ready", { ms: this.since() });
      if (this.queue.length >= PTT_MAX_PRESESSION_FRAMES) this.queue.shift();
      this.queue.push(frame);
      return;
    }
    if (this.inFlight.size >= PTT_MAX_PENDING_FRAME_SENDS) return;
    this.dispatch(frame);
  }

  private dispatch(frame: string): void {
    const serial = this.serial;
    const send: Promise<void> = this.deps.stt
      .sendFrame(frame)
      .then(
        () => undefined,
        (error: unknown) => {
          if (serial !== this.serial) return;
          this.resetSession();
          this.teardown();
          this.setRecording(false);
          this.view.showError(errorText(error, "Failed to stream Ask Mode audio"));
        },
      )
      .finally(() => this.inFlight.delete(send));
    this.inFlight.add(send);
  }

  private async freeSlot(): Promise<void> {
    while (this.inFlight.size >= PTT_MAX_PENDING_FRAME_SENDS) await Promise.race(this.inFlight);
  }

  // --- keys

  async start(): Promise<void> {
    if (this.trailingTimer !== null) {
      this.clearTimer("trailingTimer");
      this.log("trailing-capture-cancelled");
      return;
    }
    if (this.transcribing || this.recording || this.sessionActive || this.startInFlight) {
      this.log("start-skipped", {
        transcribing: this.transcribing,
        recording: this.recording,
        sessionActive: this.sessionActive,
        startInFlight: this.startInFlight,
      });
      return;
    }
    this.resetSession();
    const serial = this.serial;
    const sessionId = this.deps.newSessionId();
    this.sessionId = sessionId;
    this.startInFlight = true;
    this.stopRequestedDuringStart = false;
    this.queue = [];
    this.clearTimer("idleTimer");
    this.startedAt = this.now();
    this.log("start-requested", { sessionId, ms: 0 });

    const openSession = async () => {
      const token = await this.deps.getAccessToken();
      this.log("token-requested", { ms: this.since(), tokenPresent: token.length > 0 });
      this.log("invoke-stt-stream-start", { sessionId, ms: this.since() });
      await this.deps.stt.start(token, sessionId, "ptt");
      if (serial === this.serial) this.sessionStarted = true;
      this.log("stt-stream-start-ready", { sessionId, ms: this.since() });
    };
    try {
      const [microphone, session] = await Promise.allSettled([this.prepare(), openSession()]);
      const started = session.status === "fulfilled";
      if (this.removed) {
        if (started) this.cancelQuietly();
        this.startInFlight = false;
        this.resetSession();
        this.teardown();
        return;
      }
      if (serial !== this.serial) {
        // A stream error or a closure of this very session arrived while it was opening.
        this.startInFlight = false;
        if (started) this.cancelQuietly();
        return;
      }
      // The failure handler below cancels a session that did open.
      if (microphone.status === "rejected") throw microphone.reason;
      if (session.status === "rejected") throw session.reason;

      // Queued frames go first, in order; frames arriving meanwhile join the queue behind them.
      while (this.queue.length > 0) {
        await this.freeSlot();
        if (serial !== this.serial || this.removed) {
          this.startInFlight = false;
          return;
        }
        const next = this.queue.shift();
        if (next !== undefined) this.dispatch(next);
      }
      this.sessionActive = true;
      this.acceptingFrames = !this.stopRequestedDuringStart;
      this.startInFlight = false;
      if (this.stopRequestedDuringStart) {
        await this.stop("stop-during-start");
        return;
      }
      this.setRecording(true);
      this.log("recording-started", { sessionId, ms: this.since() });
    } catch (error) {
      this.log("start-error", { sessionId, ms: this.since(), error: errorText(error, "Transcription failed") });
      if (this.sessionStarted && serial === this.serial) this.cancelQuietly();
      this.startInFlight = false;
      this.stopRequestedDuringStart = false;
      this.resetSession();
      this.teardown();
      if (!this.removed) {
        this.setRecording(false);
        if (!(error instanceof CaptureSuperseded)) {
          this.view.showError(errorText(error, "Transcription failed"));
        }
      }
    }
  }

  /** Key-up: audio keeps flowing for the trailing capture, then the utterance ends. */
  release(): void {
    if (this.trailingTimer !== null) return;
    this.log("trailing-capture-started");
    this.trailingTimer = this.timers.setTimeout(() => {
      this.trailingTimer = null;
      void this.stop();
    }, PTT_TRAILING_CAPTURE_MS);
  }

  async stop(reason = "release"): Promise<void> {
    this.log("stop-requested", { reason });
    if (this.startInFlight && !this.sessionActive) {
      this.stopRequestedDuringStart = true;
      this.acceptingFrames = false;
      this.setRecording(false);
      this.log("stop-deferred-during-start");
      return;
    }
    if (!this.sessionActive || this.awaitingFinal) {
      this.log("stop-skipped", { sessionActive: this.sessionActive, awaitingFinal: this.awaitingFinal });
      return;
    }
    const serial = this.serial;
    this.acceptingFrames = false;
    this.awaitingFinal = true;
    this.setRecording(false);
    this.setTranscribing(true);
    this.scheduleIdleTeardown();
    try {
      while (this.inFlight.size > 0) await Promise.all(this.inFlight);
      if (serial !== this.serial) return;
      await this.deps.stt.end();
      this.log("stt_stream_end-ok", { reason });
    } catch (error) {
      this.log("stop-error", { error: errorText(error, "Failed to finish Ask Mode streaming") });
      if (serial !== this.serial) return;
      this.resetSession();
      this.teardown();
      this.setTranscribing(false);
      this.view.showError(errorText(error, "Failed to finish Ask Mode streaming"));
    }
  }

  /** A final while still held: the session is over, so the trailing stop is dropped and the
   * microphone goes after the idle time like after any other stop. */
  override handleFinal(text: string, sessionId?: string): Promise<void> {
    this.clearTimer("trailingTimer");
    if (this.recording) this.scheduleIdleTeardown();
    return super.handleFinal(text, sessionId);
  }

  private scheduleIdleTeardown(): void {
    this.clearTimer("idleTimer");
    this.idleTimer = this.timers.setTimeout(() => {
      this.idleTimer = null;
      if (this.recording || this.startInFlight || this.acceptingFrames) return;
      this.teardown();
    }, PTT_IDLE_TEARDOWN_MS);
  }

  // --- lifecycle

  /** The element became active (microphone prepared) or inactive (everything let go). */
  async setActive(active: boolean): Promise<void> {
    if (active) {
      try {
        await this.prepare();
      } catch (error) {
        if (error instanceof CaptureSuperseded) return;
        this.teardown();
        this.view.showError(errorText(error, "Transcription failed"));
      }
      return;
    }
    if (this.startInFlight) this.stopRequestedDuringStart = true;
    if (this.sessionActive && !this.awaitingFinal) {
      this.cancelQuietly();
      this.resetSession();
      this.setRecording(false);
    }
    this.teardown();
  }

  remove(): void {
    this.removed = true;
    this.stopRequestedDuringStart = true;
    if (this.sessionStarted && this.sessionActive && !this.awaitingFinal) this.cancelQuietly();
    this.teardown();
  }
}
