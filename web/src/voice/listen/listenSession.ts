// The listen mode's two lifecycles as pure reducers: the listen run (off → starting → listening
// → stopping → off) and one Hold-to-Record press (idle → holding ⇄ grace → transcribing → idle).
// Each answer of asynchronous work carries the id of the run or press that asked for it; an
// answer of an older one changes nothing. The hook performs the returned effects and feeds
// their answers back as events.

export type ListenMode = "vad" | "ptt";

/** Where a start is: checking the permission, getting the token, or the shell starting the capture. */
export type StartStep = "access" | "token" | "capture";

export type ListenState =
  | { phase: "off" }
  | { phase: "starting"; runId: number; mode: ListenMode; step: StartStep; sessionId: string | null }
  | { phase: "listening"; runId: number; mode: ListenMode; sessionId: string | null }
  /** `awaitStart`: the shell's start is still answering; the stop is sent once it has. */
  | {
      phase: "stopping";
      runId: number;
      mode: ListenMode;
      sessionId: string | null;
      awaitStart: boolean;
      reset: boolean;
    };

export type ListenEvent =
  | { type: "start"; runId: number; mode: ListenMode }
  | { type: "accessAnswered"; runId: number; granted: boolean }
  | { type: "tokenAnswered"; runId: number; token: string; sessionId: string }
  | { type: "startAnswered"; runId: number }
  | { type: "startFailed"; runId: number; message: string }
  /** The user's stop, "New", a switch to Ask, Close: `reset` clears the shown turn as well. */
  | { type: "stop"; reset?: boolean }
  | { type: "stopAnswered"; runId: number }
  | { type: "stopFailed"; runId: number; message: string };

export type ListenEffect =
  | { kind: "checkAccess"; runId: number }
  | { kind: "setupRequired" }
  /** Auto Listen: end a capture left running, get the token and a new session id. */
  | { kind: "prepareStart"; runId: number }
  | { kind: "startCapture"; runId: number; token: string; sessionId: string }
  | { kind: "stopCapture"; runId: number }
  | { kind: "listening"; mode: ListenMode }
  | { kind: "stopped"; reset: boolean }
  | { kind: "showError"; message: string };

export const initialListenState: ListenState = { phase: "off" };

/** Whether the listen mode counts as on for the drawer and the shell's events. */
export const listenIsOn = (s: ListenState): boolean => s.phase === "starting" || s.phase === "listening";

export function listenStep(state: ListenState, event: ListenEvent): [ListenState, ListenEffect[]] {
  switch (event.type) {
    case "start":
      // One start at a time: the shortcut, the drawer and the permission flow may all ask at once.
      if (state.phase !== "off") return [state, []];
      return [
        { phase: "starting", runId: event.runId, mode: event.mode, step: "access", sessionId: null },
        [{ kind: "checkAccess", runId: event.runId }],
      ];
    case "accessAnswered": {
      if (state.phase !== "starting" || state.runId !== event.runId || state.step !== "access") return [state, []];
      if (!event.granted) return [{ phase: "off" }, [{ kind: "setupRequired" }]];
      if (state.mode === "ptt") {
        // Hold-to-Record starts nothing in the shell until Space is held.
        return [
          { phase: "listening", runId: state.runId, mode: "ptt", sessionId: null },
          [{ kind: "listening", mode: "ptt" }],
        ];
      }
      return [
        { ...state, step: "token" },
        [
          { kind: "listening", mode: "vad" },
          { kind: "prepareStart", runId: state.runId },
        ],
      ];
    }
    case "tokenAnswered":
      if (state.phase !== "starting" || state.runId !== event.runId || state.step !== "token") return [state, []];
      return [
        { ...state, step: "capture", sessionId: event.sessionId },
        [{ kind: "startCapture", runId: state.runId, token: event.token, sessionId: event.sessionId }],
      ];
    case "startAnswered":
      if (state.phase === "starting" && state.runId === event.runId && state.step === "capture") {
        return [{ phase: "listening", runId: state.runId, mode: state.mode, sessionId: state.sessionId }, []];
      }
      if (state.phase === "stopping" && state.runId === event.runId && state.awaitStart) {
        // The stop came first: the capture that has just started is stopped at once.
        return [{ ...state, awaitStart: false }, [{ kind: "stopCapture", runId: state.runId }]];
      }
      return [state, []];
    case "startFailed":
      if (state.phase === "starting" && state.runId === event.runId) {
        return [
          { phase: "off" },
          [
            { kind: "stopped", reset: false },
            { kind: "showError", message: event.message },
          ],
        ];
      }
      if (state.phase === "stopping" && state.runId === event.runId && state.awaitStart) {
        // Nothing started, so nothing is left to stop.
        return [{ phase: "off" }, [{ kind: "stopped", reset: state.reset }]];
      }
      return [state, []];
    case "stop": {
      const reset = event.reset ?? true;
      if (state.phase === "off") return [state, [{ kind: "stopped", reset }]];
      if (state.phase === "stopping") return [{ ...state, reset: state.reset || reset }, []];
      if (state.phase === "starting" && state.step === "capture") {
        const { runId, mode, sessionId } = state;
        return [{ phase: "stopping", runId, mode, sessionId, awaitStart: true, reset }, []];
      }
      // Listening, or a start that has not asked the shell for anything yet (its late answers
      // find another phase and are dropped); either way the shell is told to stop.
      const { runId, mode, sessionId } = state;
      return [
        { phase: "stopping", runId, mode, sessionId, awaitStart: false, reset },
        [{ kind: "stopCapture", runId }],
      ];
    }
    case "stopAnswered":
      if (state.phase !== "stopping" || state.runId !== event.runId || state.awaitStart) return [state, []];
      return [{ phase: "off" }, [{ kind: "stopped", reset: state.reset }]];
    case "stopFailed":
      if (state.phase !== "stopping" || state.runId !== event.runId || state.awaitStart) return [state, []];
      // The capture may still run: the listen mode stays on and says so.
      return [
        { phase: "listening", runId: state.runId, mode: state.mode, sessionId: state.sessionId },
        [{ kind: "showError", message: `Failed to stop capture: ${event.message}` }],
      ];
  }
}

// --- Hold-to-Record: one press of Space is one shell recording under its own session id.

export type PressState =
  | { phase: "idle" }
  /** `recordingStarted`: the shell's recording listens for the manual stop. */
  | { phase: "holding"; pressId: string; recordingStarted: boolean }
  | { phase: "grace"; pressId: string; recordingStarted: boolean }
  | { phase: "transcribing"; pressId: string; stopSent: boolean };

export type PressEvent =
  | { type: "spaceDown"; pressId: string }
  | { type: "spaceUp" }
  | { type: "graceElapsed"; pressId: string }
  | { type: "recordingStarted" }
  | { type: "recordingStopped" }
  | { type: "pressFailed"; pressId: string; message: string }
  | { type: "final"; sessionId: string }
  | { type: "streamEnded"; sessionId: string | undefined }
  /** The listen mode went off, or the pipeline failed: the press is over. */
  | { type: "cancel" };

export type PressEffect =
  | { kind: "startRecording"; pressId: string }
  | { kind: "startGrace"; pressId: string }
  | { kind: "cancelGrace" }
  | { kind: "manualStop"; pressId: string }
  | { kind: "showError"; message: string };

export const initialPressState: PressState = { phase: "idle" };

export function pressStep(state: PressState, event: PressEvent): [PressState, PressEffect[]] {
  switch (event.type) {
    case "spaceDown":
      if (state.phase === "idle") {
        return [
          { phase: "holding", pressId: event.pressId, recordingStarted: false },
          [{ kind: "startRecording", pressId: event.pressId }],
        ];
      }
      // Pressed again within the grace: the same recording goes on, and its release counts.
      if (state.phase === "grace") return [{ ...state, phase: "holding" }, [{ kind: "cancelGrace" }]];
      return [state, []];
    case "spaceUp":
      if (state.phase !== "holding") return [state, []];
      return [{ ...state, phase: "grace" }, [{ kind: "startGrace", pressId: state.pressId }]];
    case "graceElapsed":
      if (state.phase !== "grace" || state.pressId !== event.pressId) return [state, []];
      // The shell hears the manual stop only once its recording started; until then it waits.
      return state.recordingStarted
        ? [
            { phase: "transcribing", pressId: state.pressId, stopSent: true },
            [{ kind: "manualStop", pressId: state.pressId }],
          ]
        : [{ phase: "transcribing", pressId: state.pressId, stopSent: false }, []];
    case "recordingStarted":
      if (state.phase === "holding" || state.phase === "grace") return [{ ...state, recordingStarted: true }, []];
      if (state.phase === "transcribing" && !state.stopSent) {
        return [{ ...state, stopSent: true }, [{ kind: "manualStop", pressId: state.pressId }]];
      }
      return [state, []];
    case "recordingStopped":
      // The shell ended the recording itself (its maximum length): the transcript follows.
      if (state.phase === "holding" || state.phase === "grace") {
        const effects: PressEffect[] = state.phase === "grace" ? [{ kind: "cancelGrace" }] : [];
        return [{ phase: "transcribing", pressId: state.pressId, stopSent: true }, effects];
      }
      return [state, []];
    case "pressFailed":
      if (state.phase === "idle" || state.pressId !== event.pressId) return [state, []];
      return [
        { phase: "idle" },
        [
          ...(state.phase === "grace" ? [{ kind: "cancelGrace" } as const] : []),
          { kind: "showError", message: event.message },
        ],
      ];
    case "final":
    case "streamEnded":
      if (state.phase !== "transcribing" || state.pressId !== event.sessionId) return [state, []];
      return [{ phase: "idle" }, []];
    case "cancel":
      if (state.phase === "idle") return [state, []];
      return [{ phase: "idle" }, state.phase === "grace" ? [{ kind: "cancelGrace" }] : []];
  }
}

/** Runs a reducer over a sequence of events, collecting every effect (for tests and traces). */
export function runSequence<S, E, F>(step: (s: S, e: E) => [S, F[]], initial: S, events: E[]): [S, F[]] {
  let state = initial;
  const effects: F[] = [];
  for (const event of events) {
    const [next, emitted] = step(state, event);
    state = next;
    effects.push(...emitted);
  }
  return [state, effects];
}
