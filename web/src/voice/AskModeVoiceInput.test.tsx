import { fireEvent, render, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { AskModeVoiceInput } from "./AskModeVoiceInput";

vi.mock("../auth/token", () => ({ requireCurrentAccessToken: async () => "tok-secret" }));

// Just enough Web Audio for the push-to-talk road to open.
class FakeAudioContext {
  state = "running";
  destination = {};
  resume = async () => undefined;
  close = async () => undefined;
  createMediaStreamSource = () => ({ connect: () => undefined, disconnect: () => undefined });
  createScriptProcessor = () => ({ connect: () => undefined, disconnect: () => undefined, onaudioprocess: null });
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell("main");
  for (const cmd of ["stt_stream_start", "stt_stream_send_frame", "stt_stream_end", "stt_stream_cancel"]) {
    shell.on(cmd, null);
  }
  vi.stubGlobal("AudioContext", FakeAudioContext);
  Object.defineProperty(navigator, "mediaDevices", {
    configurable: true,
    value: { getUserMedia: async () => ({ getTracks: () => [] }) },
  });
});

describe("AskModeVoiceInput in push-to-talk mode", () => {
  it("Enter typed in a text field starts nothing; Space does, once; only its own final is submitted", async () => {
    const submit = vi.fn();
    render(
      <>
        <input aria-label="question" />
        <AskModeVoiceInput captureMode="ptt" submit={submit} />
      </>,
    );
    const input = document.querySelector("input")!;
    input.focus();
    fireEvent.keyDown(input, { key: "Enter", code: "Enter" });
    fireEvent.keyUp(input, { key: "Enter", code: "Enter" });
    await new Promise((r) => setTimeout(r, 10));
    expect(shell.callsTo("stt_stream_start")).toHaveLength(0);

    fireEvent.keyDown(input, { key: " ", code: "Space" });
    // the held key's repeats type nothing into the field (false: the default was prevented)
    expect(fireEvent.keyDown(input, { key: " ", code: "Space", repeat: true })).toBe(false);
    await waitFor(() => expect(shell.callsTo("stt_stream_start")).toHaveLength(1));
    const { sessionId, captureMode, accessToken } = shell.callsTo("stt_stream_start")[0].args;
    expect(captureMode).toBe("ptt");
    expect(accessToken).toBe("tok-secret");
    expect(sessionId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    fireEvent.keyUp(input, { key: " ", code: "Space" });
    await waitFor(() => expect(shell.callsTo("stt_stream_end")).toHaveLength(1));
    shell.emit("stt_final", { sessionId: "someone-else", text: "not mine" });
    shell.emit("stt_final", { sessionId, text: "  what is a monad?  " });
    await waitFor(() => expect(submit).toHaveBeenCalledWith("what is a monad?"));
    expect(submit).toHaveBeenCalledTimes(1);
  });
});
