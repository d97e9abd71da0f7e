// One push-to-talk press as a pure reducer: idle → starting (microphone and session opening;
// frames queued) → recording → trailing (released; 120 ms more audio) → transcribing (end sent,
// awaiting the final) → idle. Every answer carries the session id of the press that asked; an
// answer of another press changes nothing. PttCapture performs the effects.

export type PressState =
  | { phase: "idle" }
  /** `released`: the trailing capture already runs; `stopAsked`: it ended before the session opened. */
  | { phase: "starting"; sessionId: string; released: boolean; stopAsked: boolean }
  | { phase: "recording"; sessionId: string }
  | { phase: "trailing"; sessionId: string }
  | { phase: "transcribing"; sessionId: string };

export type PressEvent =
  | { type: "keyDown"; sessionId: string }
  | { type: "keyUp" }
  | { type: "trailingElapsed" }
  /** The microphone is ready and `stt_stream_start` answered. */
  | { type: "opened"; sessionId: string }
  /** The start failed; `message` null when it was given up without a fault to show. */
  | { type: "startFailed"; sessionId: string; message: string | null }
  | { type: "endFailed"; sessionId: string; message: string }
  | { type: "final"; sessionId: string }
  /** A stream error or closure of the press's session. */
  | { type: "streamEnded"; sessionId: string }
  /** The element became inactive: nothing may keep the microphone. */
  | { type: "inactive" };

export type PressEffect =
  | { kind: "open"; sessionId: string }
  | { kind: "startTrailing" }
  | { kind: "cancelTrailing" }
  /** Send the queued frames in order; `accept`: keep streaming what comes next. */
  | { kind: "flush"; accept: boolean }
  /** Stop taking frames, let the sends in flight settle, then `stt_stream_end`. */
  | { kind: "end"; sessionId: string }
  | { kind: "cancel" }
  | { kind: "teardown" }
  | { kind: "idleTeardown" }
  | { kind: "recording"; on: boolean }
  | { kind: "transcribing"; on: boolean }
  | { kind: "showError"; message: string };

export const initialPressState: PressState = { phase: "idle" };

const ending = (sessionId: string): PressEffect[] => [
  { kind: "recording", on: false },
  { kind: "transcribing", on: true },
  { kind: "idleTeardown" },
  { kind: "end", sessionId },
];

export function pressStep(state: PressState, event: PressEvent): [PressState, PressEffect[]] {
  const own = (id: string) => state.phase !== "idle" && state.sessionId === id;
  switch (event.type) {
    case "keyDown":
      if (state.phase === "idle") {
        const next: PressState = { phase: "starting", sessionId: event.sessionId, released: false, stopAsked: false };
        return [next, [{ kind: "open", sessionId: event.sessionId }]];
      }
      // A re-press within the trailing capture continues the same recording.
      if (state.phase === "trailing") return [{ ...state, phase: "recording" }, [{ kind: "cancelTrailing" }]];
      if (state.phase === "starting" && state.released && !state.stopAsked) {
        return [{ ...state, released: false }, [{ kind: "cancelTrailing" }]];
      }
      return [state, []];
    case "keyUp":
      if (state.phase === "recording") return [{ ...state, phase: "trailing" }, [{ kind: "startTrailing" }]];
      if (state.phase === "starting" && !state.released && !state.stopAsked) {
        return [{ ...state, released: true }, [{ kind: "startTrailing" }]];
      }
      return [state, []];
    case "trailingElapsed":
      if (state.phase === "trailing")
        return [{ phase: "transcribing", sessionId: state.sessionId }, ending(state.sessionId)];
      if (state.phase === "starting" && state.released) return [{ ...state, stopAsked: true }, []];
      return [state, []];
    case "opened":
      if (state.phase !== "starting" || !own(event.sessionId)) return [state, []];
      if (state.stopAsked) {
        // Released before the session was up: the queued frames go first, then the end.
        return [
          { phase: "transcribing", sessionId: state.sessionId },
          [{ kind: "flush", accept: false }, ...ending(state.sessionId)],
        ];
      }
      return [
        { phase: state.released ? "trailing" : "recording", sessionId: state.sessionId },
        [
          { kind: "flush", accept: true },
          { kind: "recording", on: true },
        ],
      ];
    case "startFailed":
      if (state.phase !== "starting" || !own(event.sessionId)) return [state, []];
      return [
        { phase: "idle" },
        [
          { kind: "cancelTrailing" },
          { kind: "teardown" },
          { kind: "recording", on: false },
          ...(event.message ? [{ kind: "showError", message: event.message } as const] : []),
        ],
      ];
    case "endFailed":
      if (state.phase !== "transcribing" || !own(event.sessionId)) return [state, []];
      return [
        { phase: "idle" },
        [{ kind: "teardown" }, { kind: "transcribing", on: false }, { kind: "showError", message: event.message }],
      ];
    case "final":
      if (!own(event.sessionId)) return [state, []];
      if (state.phase === "transcribing") return [{ phase: "idle" }, [{ kind: "transcribing", on: false }]];
      // The backend ended the utterance while the key was still held: the press is over, and the
      // microphone goes after the idle time as after any stop.
      return [
        { phase: "idle" },
        [{ kind: "cancelTrailing" }, { kind: "recording", on: false }, { kind: "idleTeardown" }],
      ];
    case "streamEnded":
      if (!own(event.sessionId)) return [state, []];
      return [
        { phase: "idle" },
        [{ kind: "cancelTrailing" }, { kind: "recording", on: false }, { kind: "transcribing", on: false }],
      ];
    case "inactive":
      // A start in flight gives up (its microphone preparation is superseded by the teardown).
      if (state.phase === "starting") {
        return [{ ...state, released: true, stopAsked: true }, [{ kind: "cancelTrailing" }, { kind: "teardown" }]];
      }
      if (state.phase === "recording" || state.phase === "trailing") {
        return [
          { phase: "idle" },
          [{ kind: "cancelTrailing" }, { kind: "cancel" }, { kind: "recording", on: false }, { kind: "teardown" }],
        ];
      }
      return [state, [{ kind: "teardown" }]];
  }
}
