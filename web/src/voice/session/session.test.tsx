import { renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../../shell/fake";
import {
  MAX_DIAGNOSTIC_ENTRIES,
  appendStreamingDiagnostic,
  getStreamingDiagnostics,
  getStreamingSttEnabled,
} from "../streamingDiagnostics";
import { SESSION_EVENT_NAMES, dispatchSessionEvent, type SessionEventContext } from "./sessionEvents";
import {
  initialStreamSessionState as initial,
  streamSessionReducer as reduce,
  type StreamSessionAction,
  type StreamSessionState,
} from "./streamSession";
import { useVoiceTranscriptSession } from "./useVoiceTranscriptSession";

const started = (sessionId: string): StreamSessionAction => ({
  type: "stream_started",
  sessionId,
  captureMode: "vad",
  startedAtMs: 5,
});
const run = (...actions: StreamSessionAction[]) => actions.reduce<StreamSessionState>(reduce, initial);

describe("streamSessionReducer", () => {
  it.each<[string, StreamSessionAction[], Partial<StreamSessionState>]>([
    [
      "own session's events fill the record",
      [
        started("A"),
        { type: "audio_stream_ready", sessionId: "A" },
        { type: "stt_partial", sessionId: "A", text: "how", offsetMs: 10 },
        { type: "stt_partial", sessionId: "A", text: "how are" },
        { type: "stt_final", sessionId: "A", text: "how are you" },
        { type: "question_classified", sessionId: "A", category: "behavioral", confidence: 0.8, source: "final" },
        { type: "first_answer_starter", sessionId: "A", text: "Well", starterId: "s1" },
        { type: "answer_delta", sessionId: "A", text: "Fine" },
        { type: "answer_delta", sessionId: "A", text: ", thanks" },
        { type: "answer_done", sessionId: "A" },
        { type: "stream_closed", sessionId: "A" },
      ],
      {
        status: "closed",
        audioReady: true,
        partialTranscripts: [{ text: "how", offsetMs: 10 }, { text: "how are" }],
        finalTranscript: "how are you",
        finalDurationMs: null,
        classifiedCategory: "behavioral",
        starterId: "s1",
        answerText: "Fine, thanks",
        answerDone: true,
        closeReason: null,
      },
    ],
    [
      "another session's events change nothing",
      [
        started("A"),
        { type: "stt_partial", sessionId: "B", text: "x" },
        { type: "stt_final", sessionId: "B", text: "x" },
        { type: "stream_error", sessionId: "B", code: "c", message: "m" },
        { type: "stream_closed", sessionId: "B", reason: "r" },
      ],
      { sessionId: "A", status: "streaming", partialTranscripts: [], finalTranscript: null, error: null },
    ],
    [
      "a new stream_started replaces the old session whole",
      [
        started("A"),
        { type: "stt_partial", sessionId: "A", text: "old" },
        { type: "answer_done", sessionId: "A" },
        started("B"),
      ],
      { sessionId: "B", status: "streaming", partialTranscripts: [], answerDone: false },
    ],
    [
      "an id-less error applies without a session",
      [{ type: "stream_error", code: "ws_read_error", message: "lost" }],
      { status: "error", error: { code: "ws_read_error", message: "lost" } },
    ],
    [
      "an id-less error is ignored once a session exists",
      [started("A"), { type: "stream_error", code: "c", message: "m" }],
      { status: "streaming", error: null },
    ],
  ])("%s", (_name, actions, expected) => {
    expect(run(...actions)).toMatchObject(expected);
  });

  it("never changes the state it is given", () => {
    const a = run(started("A"));
    const frozen = structuredClone(a);
    reduce(a, { type: "stt_partial", sessionId: "A", text: "x" });
    expect(a).toEqual(frozen);
    expect(initial.partialTranscripts).toEqual([]);
  });
});

describe("session events", () => {
  const context = (extra: Partial<SessionEventContext> = {}) => {
    const calls: string[] = [];
    const cb = (name: string) => () => void calls.push(name);
    const ctx: SessionEventContext = {
      source: "microphone",
      defaultCaptureMode: "ptt",
      onStreamStarted: cb("started"),
      onAudioReady: cb("ready"),
      onTranscriptPartial: cb("partial"),
      onTranscriptFinal: cb("final"),
      onStreamDebug: cb("debug"),
      onStreamError: cb("error"),
      onStreamClosed: cb("closed"),
      ...extra,
    };
    return { ctx, calls };
  };

  it("drops id-less session events but passes debug and error on", async () => {
    const { ctx, calls } = context();
    for (const name of SESSION_EVENT_NAMES) await dispatchSessionEvent(name, { text: "t" }, ctx);
    expect(calls).toEqual(["debug", "error"]);
  });

  it("judges id-less debug lines by the session filter", async () => {
    const { ctx, calls } = context({ shouldHandleSession: (id) => id === "A" });
    await dispatchSessionEvent("stream_debug", { level: "info", message: "m" }, ctx);
    await dispatchSessionEvent("stt_partial", { sessionId: "B", text: "x" }, ctx);
    await dispatchSessionEvent("stt_partial", { sessionId: "A", text: "x" }, ctx);
    expect(calls).toEqual(["partial"]);
  });

  it("fills defaults from the payload or the options", async () => {
    const onStreamError = vi.fn();
    const onStreamStarted = vi.fn();
    const onTranscriptPartial = vi.fn();
    const { ctx } = context({ onStreamError, onStreamStarted, onTranscriptPartial });
    await dispatchSessionEvent("stream_error", null, ctx);
    await dispatchSessionEvent("stream_started", { sessionId: "A", captureMode: "other" }, ctx, () => 42);
    await dispatchSessionEvent("stt_partial", { sessionId: "A", captureMode: "vad", text: 7 }, ctx);
    expect(onStreamError).toHaveBeenCalledWith(
      expect.objectContaining({ code: "unknown", message: "Streaming error" }),
    );
    expect(onStreamStarted).toHaveBeenCalledWith(expect.objectContaining({ captureMode: "ptt", startedAtMs: 42 }));
    expect(onTranscriptPartial).toHaveBeenCalledWith(expect.objectContaining({ captureMode: "vad", text: "" }));
  });

  it("an inactive hook hears nothing", async () => {
    const { ctx, calls } = context({ isActive: () => false });
    for (const name of SESSION_EVENT_NAMES) await dispatchSessionEvent(name, { sessionId: "A" }, ctx);
    expect(calls).toEqual([]);
  });
});

describe("useVoiceTranscriptSession", () => {
  it("keeps its listeners across renders and uses the latest callbacks", async () => {
    const shell = installFakeShell();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender, unmount } = renderHook(
      (props: { cb: () => void }) =>
        useVoiceTranscriptSession({ enabled: true, source: "microphone", onTranscriptPartial: props.cb }),
      { initialProps: { cb: first } },
    );
    await waitFor(() => expect(shell.listenerCount("stream_closed")).toBe(1));
    const listen = vi.spyOn(shell, "listen");
    rerender({ cb: second });
    shell.emit("stt_partial", { sessionId: "A", text: "hi" });
    expect(listen).not.toHaveBeenCalled();
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    unmount();
    expect(SESSION_EVENT_NAMES.map((n) => shell.listenerCount(n))).toEqual(SESSION_EVENT_NAMES.map(() => 0));
  });

  it("reports a failed registration", async () => {
    const shell = installFakeShell();
    vi.spyOn(shell, "listen").mockRejectedValueOnce(new Error("no bridge"));
    const onSetupError = vi.fn();
    renderHook(() => useVoiceTranscriptSession({ enabled: true, source: "microphone", onSetupError }));
    await waitFor(() => expect(onSetupError).toHaveBeenCalledWith(new Error("no bridge")));
  });
});

describe("streaming diagnostics", () => {
  it("keeps the last 30 entries, oldest first", () => {
    for (let i = 1; i <= MAX_DIAGNOSTIC_ENTRIES + 1; i++) appendStreamingDiagnostic("info", `m${i}`);
    const entries = getStreamingDiagnostics();
    expect(entries).toHaveLength(30);
    expect(entries[0].message).toBe("m2");
    expect(entries[29].message).toBe("m31");
  });

  it.each(["{}", "not json", '[{"level":"debug","message":"x","timestamp":"t"}]'])(
    "reads %s as an empty log",
    (stored) => {
      window.localStorage.setItem("system_audio_streaming_stt_diagnostics", stored);
      expect(getStreamingDiagnostics()).toEqual([]);
    },
  );

  it("the streaming flag reads true and rewrites a stored false", () => {
    window.localStorage.setItem("system_audio_streaming_stt_enabled", "false");
    expect(getStreamingSttEnabled()).toBe(true);
    expect(window.localStorage.getItem("system_audio_streaming_stt_enabled")).toBe("true");
  });
});
