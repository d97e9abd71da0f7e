// Fakes for the ask-mode capture tests: a scriptable shell transcription port, manual timers,
// and a microphone whose processor buffers the test pushes by hand.
import { vi } from "vitest";
import type { AskView, SttPort, Timers } from "./askSession";
import type { AudioPort, MicrophoneStream } from "./microphone";

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Records the order of commands; `start` waits for the test unless told otherwise. */
const settle = () => new Promise((r) => setTimeout(r, 0));

export function fakeStt(options: { autoStart?: boolean } = {}) {
  const log: string[] = [];
  const starts: ReturnType<typeof deferred<null>>[] = [];
  let pendingSends = 0;
  let maxPendingSends = 0;
  const stt: SttPort = {
    start: (_token, _sessionId, mode) => {
      log.push(`start:${mode}`);
      const d = deferred<null>();
      starts.push(d);
      if (options.autoStart) d.resolve(null);
      return d.promise;
    },
    sendFrame: (pcm) => {
      log.push(`frame:${pcm}`);
      pendingSends++;
      maxPendingSends = Math.max(maxPendingSends, pendingSends);
      return new Promise((resolve) =>
        setTimeout(() => {
          pendingSends--;
          resolve(null);
        }, 1),
      );
    },
    end: async () => {
      log.push(`end(pending=${pendingSends})`);
      return null;
    },
    cancel: async () => {
      log.push("cancel");
      return null;
    },
  };
  return {
    stt,
    log,
    frames: () => log.filter((l) => l.startsWith("frame:")).map((l) => l.slice(6)),
    /** Answers the latest `stt_stream_start` once the capture has sent it. */
    resolveStart: async () => {
      while (starts.length === 0) await settle();
      starts[starts.length - 1].resolve(null);
    },
    failStart: async (message: string) => {
      while (starts.length === 0) await settle();
      starts[starts.length - 1].reject(message);
    },
    maxPendingSends: () => maxPendingSends,
  };
}

export function manualTimers() {
  let next = 1;
  const pending = new Map<number, () => void>();
  const timers: Timers = {
    setTimeout: (fn) => {
      const id = next++;
      pending.set(id, fn);
      return id;
    },
    clearTimeout: (id) => void pending.delete(id as number),
  };
  return {
    timers,
    count: () => pending.size,
    fireAll: () => {
      const due = [...pending.values()];
      pending.clear();
      due.forEach((fn) => fn());
    },
  };
}

export function fakeView() {
  const errors: string[] = [];
  const submitted: string[] = [];
  const states: string[] = [];
  const view: AskView & { recording: boolean; transcribing: boolean } = {
    recording: false,
    transcribing: false,
    setRecording(on) {
      this.recording = on;
      states.push(on ? "recording" : "not-recording");
    },
    setTranscribing(on) {
      this.transcribing = on;
    },
    showError: (message) => void errors.push(message),
    submit: (text) => void submitted.push(text),
  };
  return { view, errors, submitted, states };
}

export function fakeAudio() {
  let onBuffer: ((samples: Float32Array) => void) | null = null;
  const track = { enabled: true, stop: vi.fn() };
  const stream: MicrophoneStream = { getTracks: () => [track] };
  const audio: AudioPort = {
    supported: () => true,
    getUserMedia: vi.fn(async () => stream),
    createContext: () => ({
      state: "running",
      resume: async () => undefined,
      close: async () => undefined,
      attach: (_stream, _size, cb) => {
        onBuffer = cb;
        return () => {
          onBuffer = null;
        };
      },
    }),
  };
  return { audio, track, push: (samples: Float32Array) => onBuffer?.(samples), attached: () => onBuffer !== null };
}
