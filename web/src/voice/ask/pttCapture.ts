// Push-to-talk: hold Space (or Enter) to stream the microphone; release ends the utterance after
// a short trailing capture. Frames made while the session is still opening are queued (the last
// 32) and sent first; at most four frame sends are outstanding and the end goes out only after
// all of them settled. The press itself is the reducer of pttPress.ts; this class performs its
// effects (microphone, frames, commands, timers) and feeds the answers back.
import { AskSessionCore, errorText, type AskDeps } from "./askSession";
import { openMicrophone, stopMicrophone, type AudioPort, type MicrophoneStream, type PcmContext } from "./microphone";
import { floatArrayToPcm16Base64 } from "./pcm";
import { initialPressState, pressStep, type PressEffect, type PressEvent, type PressState } from "./pttPress";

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
  private press: PressState = initialPressState;
  private accepting = false;
  /** Queued frames still being sent after the session opened; the end waits for them. */
  private flushing: Promise<void> | null = null;
  private flushingToStream = false;
  private opening: Promise<void> = Promise.resolve();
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
    return this.press.phase !== "idle";
  }

  private since(): number {
    return this.now() - this.startedAt;
  }

  private owned(sessionId: string): boolean {
    return this.press.phase !== "idle" && this.press.sessionId === sessionId;
  }

  // --- the press

  private send(event: PressEvent): void {
    const [next, effects] = pressStep(this.press, event);
    this.press = next;
    this.sessionId = next.phase === "idle" ? null : next.sessionId;
    // Frames stream only while the key is held or trailing.
    if (next.phase === "idle" || next.phase === "transcribing") this.accepting = false;
    for (const effect of effects) this.perform(effect);
  }

  private perform(effect: PressEffect): void {
    switch (effect.kind) {
      case "open":
        this.queue = [];
        this.accepting = false;
        this.clearTimer("idleTimer");
        this.startedAt = this.now();
        this.log("start-requested", { sessionId: effect.sessionId, ms: 0 });
        this.opening = this.open(effect.sessionId);
        return;
      case "startTrailing":
        this.log("trailing-capture-started");
        this.clearTimer("trailingTimer");
        this.trailingTimer = this.timers.setTimeout(() => {
          this.trailingTimer = null;
          this.log("stop-requested", { reason: "release" });
          this.send({ type: "trailingElapsed" });
        }, PTT_TRAILING_CAPTURE_MS);
        return;
      case "cancelTrailing":
        if (this.trailingTimer === null) return;
        this.clearTimer("trailingTimer");
        this.log("trailing-capture-cancelled");
        return;
      case "flush":
        this.flushing = this.flush(effect.accept);
        return;
      case "end":
        void this.end(effect.sessionId);
        return;
      case "cancel":
        this.cancelQuietly();
        return;
      case "teardown":
        this.teardown();
        return;
      case "idleTeardown":
        this.scheduleIdleTeardown();
        return;
      case "recording":
        if (this.recording !== effect.on) this.setRecording(effect.on);
        if (effect.on) this.log("recording-started", { sessionId: this.sessionId, ms: this.since() });
        return;
      case "transcribing":
        if (this.transcribing !== effect.on) this.setTranscribing(effect.on);
        return;
      case "showError":
        this.view.showError(effect.message);
        return;
    }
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
    this.accepting = false;
  }

  private clearTimer(which: "idleTimer" | "trailingTimer"): void {
    if (this[which] !== null) this.timers.clearTimeout(this[which]);
    this[which] = null;
  }

  /** Called with channel 0 of every processor buffer. */
  onBuffer(samples: Float32Array): void {
    const p = this.press;
    if (this.accepting) {
      if (this.inFlight.size < PTT_MAX_PENDING_FRAME_SENDS) this.dispatch(floatArrayToPcm16Base64(samples));
      return;
    }
    // Until the session is up (and its queue sent), frames wait; the oldest go first when full.
    if ((p.phase === "starting" && !p.stopAsked) || this.flushingToStream) {
      if (this.queue.length === 0) this.log("first-pcm-ready", { ms: this.since() });
      if (this.queue.length >= PTT_MAX_PRESESSION_FRAMES) this.queue.shift();
      this.queue.push(floatArrayToPcm16Base64(samples));
    }
  }

  // --- frames

  private dispatch(frame: string): void {
    const sessionId = this.sessionId;
    const send: Promise<void> = this.deps.stt
      .sendFrame(frame)
      .then(
        () => undefined,
        (error: unknown) => {
          if (sessionId === null || !this.owned(sessionId)) return;
          this.send({ type: "streamEnded", sessionId });
          this.teardown();
          this.view.showError(errorText(error, "Failed to stream Ask Mode audio"));
        },
      )
      .finally(() => this.inFlight.delete(send));
    this.inFlight.add(send);
  }

  private async freeSlot(): Promise<void> {
    while (this.inFlight.size >= PTT_MAX_PENDING_FRAME_SENDS) await Promise.race(this.inFlight);
  }

  /** Queued frames go first, in order; frames arriving meanwhile join the queue behind them. */
  private async flush(accept: boolean): Promise<void> {
    const sessionId = this.sessionId;
    this.flushingToStream = accept;
    while (this.queue.length > 0) {
      await this.freeSlot();
      if (sessionId === null || !this.owned(sessionId) || this.removed) break;
      const next = this.queue.shift();
      if (next !== undefined) this.dispatch(next);
    }
    this.flushingToStream = false;
    const p = this.press;
    this.accepting = accept && sessionId !== null && this.owned(sessionId) && p.phase !== "transcribing";
  }

  // --- commands

  private async open(sessionId: string): Promise<void> {
    let started = false;
    const openSession = async () => {
      const token = await this.deps.getAccessToken();
      this.log("token-requested", { ms: this.since(), tokenPresent: token.length > 0 });
      this.log("invoke-stt-stream-start", { sessionId, ms: this.since() });
      await this.deps.stt.start(token, sessionId, "ptt");
      started = true;
      this.log("stt-stream-start-ready", { sessionId, ms: this.since() });
    };
    const [microphone, session] = await Promise.allSettled([this.prepare(), openSession()]);
    if (this.removed || !this.owned(sessionId) || this.press.phase !== "starting") {
      // Removed, or the press ended (a stream error of this session) while it opened.
      if (started) this.cancelQuietly();
      if (this.removed) this.teardown();
      return;
    }
    const failure =
      microphone.status === "rejected" ? microphone.reason : session.status === "rejected" ? session.reason : null;
    if (failure === null) {
      this.send({ type: "opened", sessionId });
      return;
    }
    this.log("start-error", { sessionId, ms: this.since(), error: errorText(failure, "Transcription failed") });
    if (started) this.cancelQuietly();
    const quiet = failure instanceof CaptureSuperseded;
    this.send({ type: "startFailed", sessionId, message: quiet ? null : errorText(failure, "Transcription failed") });
  }

  private async end(sessionId: string): Promise<void> {
    this.accepting = false;
    try {
      await this.flushing;
      while (this.inFlight.size > 0) await Promise.all(this.inFlight);
      if (!this.owned(sessionId)) return;
      await this.deps.stt.end();
      this.log("stt_stream_end-ok");
    } catch (error) {
      this.log("stop-error", { error: errorText(error, "Failed to finish Ask Mode streaming") });
      this.send({ type: "endFailed", sessionId, message: errorText(error, "Failed to finish Ask Mode streaming") });
    }
  }

  // --- keys

  /** Key-down; settles once a new press is recording or over. */
  async start(): Promise<void> {
    if (this.press.phase !== "idle") {
      const before = this.press;
      this.send({ type: "keyDown", sessionId: this.press.sessionId });
      if (this.press === before) this.log("start-skipped", { phase: before.phase });
      return;
    }
    this.send({ type: "keyDown", sessionId: this.deps.newSessionId() });
    await this.opening;
  }

  /** Key-up: audio keeps flowing for the trailing capture, then the utterance ends. */
  release(): void {
    this.send({ type: "keyUp" });
  }

  private scheduleIdleTeardown(): void {
    this.clearTimer("idleTimer");
    this.idleTimer = this.timers.setTimeout(() => {
      this.idleTimer = null;
      const phase = this.press.phase;
      if (phase === "starting" || phase === "recording" || phase === "trailing" || this.accepting) return;
      this.teardown();
    }, PTT_IDLE_TEARDOWN_MS);
  }

  // --- transcript events (the element hands over only this press's own)

  override async handleFinal(text: string, _sessionId?: string): Promise<void> {
    this.log("stt_final", { sessionId: this.sessionId, chars: text.length });
    if (this.sessionId !== null) this.send({ type: "final", sessionId: this.sessionId });
    await this.submitText(text);
  }

  override handleStreamError(code: string | undefined, message: string | undefined): void {
    this.log("stream_error", { sessionId: this.sessionId, code });
    if (this.sessionId !== null) this.send({ type: "streamEnded", sessionId: this.sessionId });
    this.view.showError(`Ask Mode streaming error: ${code || "unknown"}: ${message || "Streaming error"}`);
  }

  override handleStreamClosed(reason?: string): void {
    this.log("stream_closed", { sessionId: this.sessionId, reason });
    if (this.sessionId !== null) this.send({ type: "streamEnded", sessionId: this.sessionId });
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
    this.send({ type: "inactive" });
  }

  remove(): void {
    this.removed = true;
    const phase = this.press.phase;
    if (phase === "recording" || phase === "trailing") this.cancelQuietly();
    this.press = initialPressState;
    this.sessionId = null;
    this.teardown();
  }
}
