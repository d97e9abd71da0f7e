// What both ask-mode capture modes share: the shell's transcription commands, the shown state,
// the session the element owns and what its transcript events do to it.

export interface SttPort {
  start(accessToken: string, sessionId: string, captureMode: "ptt" | "vad"): Promise<unknown>;
  sendFrame(pcmBase64: string): Promise<unknown>;
  end(): Promise<unknown>;
  cancel(): Promise<unknown>;
}

export interface AskView {
  setRecording(recording: boolean): void;
  setTranscribing(transcribing: boolean): void;
  showError(message: string): void;
  submit(text: string): void | Promise<void>;
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface AskDeps {
  stt: SttPort;
  getAccessToken(): Promise<string>;
  newSessionId(): string;
  view: AskView;
  timers?: Timers;
  now?: () => number;
  log?: (step: string, details?: Record<string, unknown>) => void;
}

export const errorText = (error: unknown, fallback: string): string => {
  // DOMExceptions (microphone failures) carry a message without always being Errors.
  const carried = (error as { message?: unknown } | null)?.message;
  const message = typeof error === "string" ? error : typeof carried === "string" ? carried : "";
  return message.trim() ? message : fallback;
};

/** Console lines of the ask mode; never the token itself, never transcript text. */
export function consoleAskLog(step: string, details: Record<string, unknown> = {}): void {
  console.info("[Ask PTT]", step, details);
}

export const realTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export abstract class AskSessionCore {
  /** The session this element owns: set when its start begins, cleared when it is over. */
  sessionId: string | null = null;
  protected sessionActive = false;
  protected sessionStarted = false;
  protected acceptingFrames = false;
  protected awaitingFinal = false;
  protected removed = false;
  protected recording = false;
  protected transcribing = false;
  /** Bumped on every reset, so a late reply of an older session changes nothing. */
  protected serial = 0;
  protected readonly timers: Timers;
  protected readonly now: () => number;
  protected readonly log: (step: string, details?: Record<string, unknown>) => void;

  constructor(protected readonly deps: AskDeps) {
    this.timers = deps.timers ?? realTimers;
    this.now = deps.now ?? Date.now;
    this.log = deps.log ?? consoleAskLog;
  }

  protected get view(): AskView {
    return this.deps.view;
  }

  protected resetSession(): void {
    this.serial++;
    this.sessionId = null;
    this.sessionActive = false;
    this.sessionStarted = false;
    this.acceptingFrames = false;
    this.awaitingFinal = false;
  }

  /** A session the shell may still hold is cancelled; that call's own failure is ignored. */
  protected cancelQuietly(): void {
    this.deps.stt.cancel().catch(() => undefined);
  }

  protected setRecording(on: boolean): void {
    this.recording = on;
    this.view.setRecording(on);
  }

  protected setTranscribing(on: boolean): void {
    this.transcribing = on;
    this.view.setTranscribing(on);
  }

  private endRecording(): void {
    if (this.recording) this.setRecording(false);
  }

  /** A diagnostic line from the element around this capture (its key handlers). */
  logStep(step: string, details?: Record<string, unknown>): void {
    this.log(step, details);
  }

  /** A failure outside the session (the microphone or the detector could not start). */
  showStartError(message: string): void {
    this.view.showError(message);
  }

  /** Whether a transcription event of this session id is this element's. */
  owns(sessionId: string | undefined): boolean {
    return sessionId !== undefined && sessionId === this.sessionId;
  }

  // The session id is that of the event; only captures that own several sessions look at it.
  async handleFinal(text: string, _sessionId?: string): Promise<void> {
    this.log("stt_final", { sessionId: this.sessionId, chars: text.length });
    this.resetSession();
    // A final can come before the release (the backend ended the utterance): recording ends too.
    this.endRecording();
    this.setTranscribing(false);
    await this.submitText(text);
  }

  protected async submitText(text: string): Promise<void> {
    const question = text.trim();
    if (!question) return;
    try {
      await this.view.submit(question);
    } catch (error) {
      this.view.showError(errorText(error, "Ask Mode streaming failed"));
    }
  }

  handleStreamError(code: string | undefined, message: string | undefined, _sessionId?: string): void {
    this.log("stream_error", { sessionId: this.sessionId, code });
    this.resetSession();
    this.endRecording();
    this.setTranscribing(false);
    this.view.showError(`Ask Mode streaming error: ${code || "unknown"}: ${message || "Streaming error"}`);
  }

  handleStreamClosed(reason?: string, _sessionId?: string): void {
    this.log("stream_closed", { sessionId: this.sessionId, reason });
    this.resetSession();
    this.endRecording();
    this.setTranscribing(false);
  }
}
