import { describe, expect, it } from "vitest";
import { runSequence } from "../listen/listenSession";
import { initialPressState, pressStep, type PressEvent } from "./pttPress";

const down = (sessionId = "s1"): PressEvent => ({ type: "keyDown", sessionId });
const up: PressEvent = { type: "keyUp" };
const trail: PressEvent = { type: "trailingElapsed" };
const opened: PressEvent = { type: "opened", sessionId: "s1" };
const final: PressEvent = { type: "final", sessionId: "s1" };

// A press held, opened, released and trailed out: everything up to the end command.
const HELD_THEN_ENDED = [
  "open",
  "flush",
  "recording",
  "startTrailing",
  "recording",
  "transcribing",
  "idleTeardown",
  "end",
];

describe("push-to-talk press", () => {
  it.each<[string, PressEvent[], string, string[]]>([
    [
      "hold, open, release, trail, final",
      [down(), opened, up, trail, final],
      "idle",
      [...HELD_THEN_ENDED, "transcribing"],
    ],
    // released before the session opened: queued frames, then the end, once it opens
    [
      "release before the session is up",
      [down(), up, trail, opened],
      "transcribing",
      ["open", "startTrailing", "flush", "recording", "transcribing", "idleTeardown", "end"],
    ],
    // a quick tap: the session opens while the trailing capture still runs
    [
      "release before the session is up, opened within the trailing capture",
      [down(), up, opened, trail],
      "transcribing",
      ["open", "startTrailing", "flush", "recording", "recording", "transcribing", "idleTeardown", "end"],
    ],
    [
      "re-press within the trailing capture",
      [down(), opened, up, down("s2"), up, trail],
      "transcribing",
      [
        "open",
        "flush",
        "recording",
        "startTrailing",
        "cancelTrailing",
        "startTrailing",
        "recording",
        "transcribing",
        "idleTeardown",
        "end",
      ],
    ],
    [
      "re-press within the trailing capture while still opening",
      [down(), up, down("s2"), opened],
      "recording",
      ["open", "startTrailing", "cancelTrailing", "flush", "recording"],
    ],
    // the backend's final while the key is still held ends the press; the next press starts anew
    [
      "final before the release",
      [down(), opened, final, up, down("s2")],
      "starting",
      ["open", "flush", "recording", "cancelTrailing", "recording", "idleTeardown", "open"],
    ],
    [
      "a new press while transcribing starts nothing",
      [down(), opened, up, trail, down("s2")],
      "transcribing",
      ["open", "flush", "recording", "startTrailing", "recording", "transcribing", "idleTeardown", "end"],
    ],
    [
      "a failed start shows its message",
      [down(), { type: "startFailed", sessionId: "s1", message: "refused" }],
      "idle",
      ["open", "cancelTrailing", "teardown", "recording", "showError"],
    ],
    [
      "a late answer of an older press",
      [down(), { type: "opened", sessionId: "s0" }, { type: "final", sessionId: "s0" }],
      "starting",
      ["open"],
    ],
    [
      "inactive while opening",
      [down(), { type: "inactive" }, opened],
      "transcribing",
      ["open", "cancelTrailing", "teardown", "flush", "recording", "transcribing", "idleTeardown", "end"],
    ],
    [
      "inactive while recording cancels the session",
      [down(), opened, { type: "inactive" }],
      "idle",
      ["open", "flush", "recording", "cancelTrailing", "cancel", "recording", "teardown"],
    ],
    [
      "stream error while recording",
      [down(), opened, { type: "streamEnded", sessionId: "s1" }],
      "idle",
      ["open", "flush", "recording", "cancelTrailing", "recording", "transcribing"],
    ],
    [
      "a failed end",
      [down(), opened, up, trail, { type: "endFailed", sessionId: "s1", message: "x" }],
      "idle",
      [...HELD_THEN_ENDED, "teardown", "transcribing", "showError"],
    ],
  ])("%s", (_name, events, phase, effects) => {
    const [state, emitted] = runSequence(pressStep, initialPressState, events);
    expect([state.phase, emitted.map((e) => e.kind)]).toEqual([phase, effects]);
  });
});
