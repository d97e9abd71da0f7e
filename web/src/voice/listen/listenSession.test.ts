import { describe, expect, it } from "vitest";
import {
  initialListenState,
  initialPressState,
  listenStep,
  pressStep,
  runSequence,
  type ListenEvent,
  type PressEvent,
} from "./listenSession";

const R = 1;
const start = (mode: "vad" | "ptt" = "vad"): ListenEvent => ({ type: "start", runId: R, mode });
const granted: ListenEvent = { type: "accessAnswered", runId: R, granted: true };
const tokenOf = (runId: number): ListenEvent => ({ type: "tokenAnswered", runId, token: "t", sessionId: "S" });
const answeredOf = (runId: number): ListenEvent => ({ type: "startAnswered", runId });
const token = tokenOf(R);
const answered = answeredOf(R);
const failed: ListenEvent = { type: "startFailed", runId: R, message: "boom" };
const stop: ListenEvent = { type: "stop" };
const stopped: ListenEvent = { type: "stopAnswered", runId: R };

describe("listen run", () => {
  const kinds = (events: ListenEvent[]) => {
    const [state, effects] = runSequence(listenStep, initialListenState, events);
    return [state.phase, effects.map((e) => e.kind).filter((k) => k !== "listening" && k !== "checkAccess")];
  };

  it.each<[string, ListenEvent[], string, string[]]>([
    [
      "start answered, then stop",
      [start(), granted, token, answered, stop, stopped],
      "off",
      ["prepareStart", "startCapture", "stopCapture", "stopped"],
    ],
    // the stop wins over the start still answering: the capture is stopped as soon as it started
    [
      "stop while the shell starts",
      [start(), granted, token, stop, answered, stopped],
      "off",
      ["prepareStart", "startCapture", "stopCapture", "stopped"],
    ],
    [
      "stop while the shell starts, which fails",
      [start(), granted, token, stop, failed],
      "off",
      ["prepareStart", "startCapture", "stopped"],
    ],
    // a stop before the token: the late token starts nothing
    [
      "stop before the token",
      [start(), granted, stop, token, stopped],
      "off",
      ["prepareStart", "stopCapture", "stopped"],
    ],
    ["stop during the permission check", [start(), stop, granted, token, stopped], "off", ["stopCapture", "stopped"]],
    ["a second start while starting", [start(), granted, start(), token], "starting", ["prepareStart", "startCapture"]],
    [
      "a token failure ends the run with its message",
      [start(), granted, { type: "startFailed", runId: R, message: "signed out" }],
      "off",
      ["prepareStart", "stopped", "showError"],
    ],
    ["an answer of an older run", [start(), granted, tokenOf(0), answeredOf(0)], "starting", ["prepareStart"]],
    ["no permission", [start(), { type: "accessAnswered", runId: R, granted: false }], "off", ["setupRequired"]],
    ["Hold-to-Record starts nothing in the shell", [start("ptt"), granted], "listening", []],
    [
      "a failed stop keeps listening and says so",
      [start(), granted, token, answered, stop, { type: "stopFailed", runId: R, message: "x" }],
      "listening",
      ["prepareStart", "startCapture", "stopCapture", "showError"],
    ],
    [
      "retry after a failed start",
      [start(), granted, failed, { type: "start", runId: 2, mode: "vad" }],
      "starting",
      ["prepareStart", "stopped", "showError"],
    ],
  ])("%s", (_name, events, phase, effects) => {
    expect(kinds(events)).toEqual([phase, effects]);
  });

  it("a failed stop's message names the failure", () => {
    const [, effects] = runSequence(listenStep, initialListenState, [
      start(),
      granted,
      token,
      answered,
      stop,
      { type: "stopFailed", runId: R, message: "device busy" },
    ]);
    expect(effects.at(-1)).toEqual({ kind: "showError", message: "Failed to stop capture: device busy" });
  });
});

describe("Hold-to-Record press", () => {
  const down = (pressId = "P"): PressEvent => ({ type: "spaceDown", pressId });
  const up: PressEvent = { type: "spaceUp" };
  const grace: PressEvent = { type: "graceElapsed", pressId: "P" };
  const recStart: PressEvent = { type: "recordingStarted" };
  const final: PressEvent = { type: "final", sessionId: "P" };

  it.each<[string, PressEvent[], string, string[]]>([
    [
      "hold, start, release",
      [down(), recStart, up, grace],
      "transcribing",
      ["startRecording", "startGrace", "manualStop"],
    ],
    // pressed again within the grace: one recording, and the second release ends it
    [
      "re-press within the grace",
      [down(), recStart, up, down("Q"), up, grace],
      "transcribing",
      ["startRecording", "startGrace", "cancelGrace", "startGrace", "manualStop"],
    ],
    // released before the shell's recording listens: the stop waits for it
    [
      "a tap before the recording started",
      [down(), up, grace, recStart],
      "transcribing",
      ["startRecording", "startGrace", "manualStop"],
    ],
    [
      "final ends the press",
      [down(), recStart, up, grace, final],
      "idle",
      ["startRecording", "startGrace", "manualStop"],
    ],
    [
      "a final of another session",
      [down(), recStart, up, grace, { type: "final", sessionId: "X" }],
      "transcribing",
      ["startRecording", "startGrace", "manualStop"],
    ],
    // a failed token or start, before or after the release, leaves nothing "transcribing"
    [
      "start fails while held",
      [down(), { type: "pressFailed", pressId: "P", message: "m" }],
      "idle",
      ["startRecording", "showError"],
    ],
    [
      "start fails after the release",
      [down(), up, grace, { type: "pressFailed", pressId: "P", message: "m" }],
      "idle",
      ["startRecording", "startGrace", "showError"],
    ],
    [
      "start fails in the grace",
      [down(), up, { type: "pressFailed", pressId: "P", message: "m" }],
      "idle",
      ["startRecording", "startGrace", "cancelGrace", "showError"],
    ],
    [
      "a failure of an older press",
      [down(), { type: "pressFailed", pressId: "old", message: "m" }],
      "holding",
      ["startRecording"],
    ],
    [
      "the shell's maximum length ends a held recording",
      [down(), recStart, { type: "recordingStopped" }, up],
      "transcribing",
      ["startRecording"],
    ],
    [
      "a new press while transcribing starts nothing",
      [down(), recStart, up, grace, down("Q")],
      "transcribing",
      ["startRecording", "startGrace", "manualStop"],
    ],
    [
      "stream error of the press",
      [down(), recStart, up, grace, { type: "streamEnded", sessionId: "P" }, down("Q")],
      "holding",
      ["startRecording", "startGrace", "manualStop", "startRecording"],
    ],
    [
      "listen off in the grace",
      [down(), up, { type: "cancel" }, grace],
      "idle",
      ["startRecording", "startGrace", "cancelGrace"],
    ],
  ])("%s", (_name, events, phase, effects) => {
    const [state, emitted] = runSequence(pressStep, initialPressState, events);
    expect([state.phase, emitted.map((e) => e.kind)]).toEqual([phase, effects]);
  });
});
