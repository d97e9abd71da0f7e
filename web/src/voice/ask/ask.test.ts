import { waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { isPttPress, isPttRelease } from "./keys";
import { openMicrophone } from "./microphone";
import { floatArrayToPcm16Base64 } from "./pcm";
import { PttCapture } from "./pttCapture";
import { fakeAudio, fakeStt, fakeView, manualTimers } from "./testKit";
import { VadCapture } from "./vadCapture";

const flush = () => new Promise((r) => setTimeout(r, 0));
const buffer = (i: number) => new Float32Array(512).fill(i / 1000);
const label = (i: number) => floatArrayToPcm16Base64(buffer(i));

function ptt(autoStart = false) {
  const stt = fakeStt({ autoStart });
  const view = fakeView();
  const timers = manualTimers();
  const audio = fakeAudio();
  let n = 0;
  const capture = new PttCapture({
    stt: stt.stt,
    view: view.view,
    timers: timers.timers,
    audio: audio.audio,
    getAccessToken: async () => "secret-token",
    newSessionId: () => `s${++n}`,
    log: () => undefined,
  });
  return { capture, stt, view, timers, audio };
}

describe("push-to-talk", () => {
  it("40 frames during a pending start: the last 32 in order, at most 4 in flight, then one end", async () => {
    const { capture, stt, timers, audio } = ptt();
    void capture.start();
    await waitFor(() => expect(audio.attached()).toBe(true));
    for (let i = 0; i < 40; i++) audio.push(buffer(i));
    capture.release();
    timers.fireAll(); // the trailing capture ends before the session is even open
    await stt.resolveStart();
    await waitFor(() => expect(stt.log.at(-1)).toMatch(/^end/));
    expect(stt.frames()).toEqual(Array.from({ length: 32 }, (_, k) => label(k + 8)));
    expect(stt.maxPendingSends()).toBeLessThanOrEqual(4);
    expect(stt.log.filter((l) => l.startsWith("end"))).toEqual(["end(pending=0)"]);
    expect(stt.log[0]).toBe("start:ptt");
  });

  it("a re-press within the trailing capture continues the same recording", async () => {
    const { capture, stt, timers, audio, view } = ptt(true);
    await capture.start();
    expect(view.view.recording).toBe(true);
    audio.push(buffer(1));
    capture.release();
    await capture.start(); // within 120 ms: the pending stop is called off
    audio.push(buffer(2));
    capture.release();
    timers.fireAll();
    await waitFor(() => expect(stt.log.at(-1)).toMatch(/^end/));
    expect(stt.log.filter((l) => l.startsWith("start"))).toHaveLength(1);
    expect(stt.frames()).toEqual([label(1), label(2)]);
    expect(view.states).toEqual(["recording", "not-recording"]);
  });

  it("submits the trimmed final of its own session and nothing for blanks", async () => {
    const { capture, stt, timers, view } = ptt();
    void capture.start();
    await stt.resolveStart();
    await waitFor(() => expect(view.view.recording).toBe(true));
    capture.release();
    timers.fireAll();
    await waitFor(() => expect(view.view.transcribing).toBe(true));
    expect(capture.sessionId).toBe("s1");
    await capture.handleFinal("   ");
    expect(view.submitted).toEqual([]);
    expect(view.view.transcribing).toBe(false);
    expect(capture.sessionId).toBeNull();
  });

  it("a final before the release ends the recording, takes the next press and lets the microphone go", async () => {
    const { capture, stt, timers, view, audio } = ptt(true);
    await capture.start();
    expect(view.view.recording).toBe(true);
    await capture.handleFinal("what is your notice period"); // the backend ended the utterance itself
    expect(view.submitted).toEqual(["what is your notice period"]);
    expect(view.view.recording).toBe(false);
    expect(capture.isBusy).toBe(false);
    capture.release(); // the late key-up ends nothing
    timers.fireAll(); // the idle teardown
    expect(stt.log.filter((l) => l.startsWith("end"))).toEqual([]);
    expect(audio.track.stop).toHaveBeenCalled();
    await capture.start();
    expect(stt.log.filter((l) => l.startsWith("start"))).toHaveLength(2);
    expect(view.view.recording).toBe(true);
  });

  it("a failed start shows its error and leaves the element ready", async () => {
    const { capture, stt, view } = ptt();
    const started = capture.start();
    await stt.failStart("Failed to connect to STT stream at ws://127.0.0.1:1/stt/stream: refused");
    await started;
    expect(view.errors).toEqual(["Failed to connect to STT stream at ws://127.0.0.1:1/stt/stream: refused"]);
    expect(capture.isBusy).toBe(false);
    void capture.start();
    await flush();
    expect(stt.log.filter((l) => l.startsWith("start"))).toHaveLength(2);
  });

  it("a denied microphone cancels the opened session once and shows why", async () => {
    const { capture, stt, view, audio } = ptt(true);
    vi.mocked(audio.audio.getUserMedia).mockRejectedValueOnce(new DOMException("Permission denied", "NotAllowedError"));
    await capture.start();
    expect(stt.log).toEqual(["start:ptt", "cancel"]);
    expect(view.errors).toEqual(["Permission denied"]);
    expect(capture.isBusy).toBe(false);
  });
});

describe("voice detection", () => {
  function vad() {
    const stt = fakeStt();
    const view = fakeView();
    let n = 0;
    const capture = new VadCapture({
      stt: stt.stt,
      view: view.view,
      getAccessToken: async () => "secret-token",
      newSessionId: () => `v${++n}`,
      log: () => undefined,
    });
    return { capture, stt, view };
  }
  const frame = (i: number) => new Float32Array(1536).fill(i / 1000);
  const vadLabel = (i: number) => floatArrayToPcm16Base64(frame(i));

  it("the words before the session opened are kept: queued frames go first, then the end", async () => {
    const { capture, stt, view } = vad();
    capture.speechStart();
    capture.frame(frame(1));
    capture.speechEnd();
    capture.frame(frame(2)); // after the speech end: not part of the utterance
    await flush();
    expect(view.view.transcribing).toBe(true);
    await stt.resolveStart();
    await waitFor(() => expect(stt.log.at(-1)).toMatch(/^end/));
    capture.frame(frame(3));
    expect(stt.log.filter((l) => !l.startsWith("frame"))).toEqual(["start:vad", "end(pending=1)"]);
    expect(stt.frames()).toEqual([vadLabel(1)]);
  });

  it("40 frames while the session opens: the last 32 in order, then the stream goes on", async () => {
    const { capture, stt } = vad();
    capture.speechStart();
    for (let i = 0; i < 40; i++) capture.frame(frame(i));
    await stt.resolveStart();
    await flush();
    capture.frame(frame(40));
    expect(stt.frames()).toEqual(Array.from({ length: 33 }, (_, k) => vadLabel(k + 8)));
  });

  it("a quick follow-up while the first question awaits its final gets its own session; both are submitted", async () => {
    const { capture, stt, view } = vad();
    capture.speechStart();
    await stt.resolveStart();
    await flush();
    capture.frame(frame(1));
    capture.speechEnd();
    await flush();
    capture.speechStart(); // before v1's final
    capture.frame(frame(2));
    await waitFor(() => expect(stt.log.filter((l) => l === "start:vad")).toHaveLength(2));
    await stt.resolveStart();
    await flush();
    capture.frame(frame(3));
    capture.speechEnd();
    await flush();
    expect(stt.log.filter((l) => !l.startsWith("frame"))).toEqual([
      "start:vad",
      expect.stringMatching(/^end/),
      "start:vad",
      expect.stringMatching(/^end/),
    ]);
    expect(stt.frames()).toEqual([vadLabel(1), vadLabel(2), vadLabel(3)]);
    expect([capture.owns("v1"), capture.owns("v2"), capture.owns("v3")]).toEqual([true, true, false]);
    await capture.handleFinal("first question", "v1");
    expect(view.view.transcribing).toBe(true); // v2 still finishing
    await capture.handleFinal("second question", "v2");
    expect(view.submitted).toEqual(["first question", "second question"]);
    expect(view.view.transcribing).toBe(false);
    expect(capture.owns("v1")).toBe(false);
  });

  it("a second speech start while the start is pending continues that session", async () => {
    const { capture, stt } = vad();
    capture.speechStart();
    capture.speechEnd();
    capture.speechStart();
    await stt.resolveStart();
    await flush();
    capture.frame(frame(1));
    capture.speechEnd();
    capture.frame(frame(2));
    await flush();
    expect(stt.log.filter((l) => !l.startsWith("frame"))).toEqual(["start:vad", "end(pending=1)"]);
    expect(stt.frames()).toEqual([vadLabel(1)]);
    expect(capture.sessionId).toBe("v1");
  });

  it("a misfire during the pending start cancels the session once it opens", async () => {
    const { capture, stt } = vad();
    capture.speechStart();
    capture.misfire();
    await stt.resolveStart();
    await waitFor(() => expect(stt.log).toEqual(["start:vad", "cancel"]));
    expect(capture.sessionId).toBeNull();
  });

  it("shows a stream error with the fallbacks for missing parts", () => {
    const { capture, view } = vad();
    capture.handleStreamError(undefined, "Transcriber failed");
    expect(view.errors).toEqual(["Ask Mode streaming error: unknown: Transcriber failed"]);
  });
});

describe("keys and microphone", () => {
  const input = document.createElement("input");
  const div = document.createElement("div");
  it.each([
    [{ key: " ", code: "Space" }, input, true],
    [{ key: "Enter", code: "Enter" }, input, false],
    [{ key: "Enter", code: "Enter" }, div, true],
    [{ key: "Enter", code: "NumpadEnter" }, null, true],
    [{ key: " ", code: "Space", repeat: true }, div, false],
    [{ key: "a", code: "KeyA" }, div, false],
  ])("press %o in %s starts: %s", (key, focused, starts) => {
    expect(isPttPress(key, focused)).toBe(starts);
  });

  it("Enter released in a text field ends nothing", () => {
    expect(isPttRelease({ key: "Enter", code: "Enter" }, input)).toBe(false);
    expect(isPttRelease({ key: " ", code: "Space" }, input)).toBe(true);
  });

  it("a vanished device falls back once to any microphone", async () => {
    const stream = { getTracks: () => [] };
    const getUserMedia = vi
      .fn()
      .mockRejectedValueOnce(new DOMException("gone", "OverconstrainedError"))
      .mockResolvedValueOnce(stream);
    await expect(openMicrophone(getUserMedia, "usb-mic")).resolves.toBe(stream);
    expect(getUserMedia.mock.calls).toEqual([
      [{ audio: { deviceId: { ideal: "usb-mic" } }, video: false }],
      [{ audio: true, video: false }],
    ]);
    const denied = vi.fn().mockRejectedValue(new DOMException("no", "NotAllowedError"));
    await expect(openMicrophone(denied, "usb-mic")).rejects.toThrow("no");
    expect(denied).toHaveBeenCalledTimes(1);
  });
});
