// Ask Mode in the bar, wired as the bar wires it: the shell's "start-audio-recording" shortcut
// event goes through the shortcut registry to the question flow's toggle; Space then records
// and the transcript travels the typed question's road (the answer pipeline of the flow).
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PipelineResult, TranscriptPipelineRequest } from "../answer/pipelines";
import { resetShortcutRegistry } from "./shortcuts/registry";
import { useCompletion } from "./useCompletion";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { attachSqlite } from "../test/sqliteShell";
import { askModeFlow, BarAskMode } from "../voice/BarAskMode";
import { Input } from "./Input";

const requests: TranscriptPipelineRequest[] = [];
vi.mock("../answer/pipelines", () => ({
  runTranscriptAnswerPipeline: async (request: TranscriptPipelineRequest): Promise<PipelineResult> => {
    requests.push(request);
    request.onChunk("An answer.", "fast");
    return { fullResponse: "An answer.", fastLaneResponse: "An answer.", completed: true } as PipelineResult;
  },
}));
vi.mock("../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "Be brief.",
    screenshotConfiguration: { mode: "manual", autoPrompt: "", enabled: true },
    setScreenshotConfiguration: () => undefined,
    contextPipelineMode: "local",
    answerPipelineMode: "fast-deep",
    referenceKnowledgeEnabled: false,
  }),
}));
let tokenFailure: string | null = null;
vi.mock("../auth/token", () => ({
  requireCurrentAccessToken: async () => {
    if (tokenFailure) throw new Error(tokenFailure);
    return "tok-secret";
  },
}));

class FakeAudioContext {
  state = "running";
  destination = {};
  resume = async () => undefined;
  close = async () => undefined;
  createMediaStreamSource = () => ({ connect: () => undefined, disconnect: () => undefined });
  createScriptProcessor = () => ({ connect: () => undefined, disconnect: () => undefined, onaudioprocess: null });
}

let shell: FakeShell;
let getUserMedia: ReturnType<typeof vi.fn>;
let track: { enabled: boolean; stop: ReturnType<typeof vi.fn> };
beforeEach(() => {
  requests.length = 0;
  tokenFailure = null;
  shell = installFakeShell("main");
  attachSqlite(shell);
  resetShortcutRegistry();
  for (const cmd of ["stt_stream_start", "stt_stream_send_frame", "stt_stream_end", "stt_stream_cancel"]) {
    shell.on(cmd, null);
  }
  vi.stubGlobal("AudioContext", FakeAudioContext);
  track = { enabled: true, stop: vi.fn() };
  getUserMedia = vi.fn(async () => ({ getTracks: () => [track] }));
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia } });
});

function Bar({ voiceDrawerOpen = false }: { voiceDrawerOpen?: boolean }) {
  const completion = useCompletion();
  return (
    <>
      <input aria-label="question" ref={completion.inputRef} />
      <BarAskMode completion={askModeFlow(completion)} microphoneDeviceId="default" voiceDrawerOpen={voiceDrawerOpen} />
      <output data-testid="error">{completion.error ?? ""}</output>
      <output data-testid="response">{completion.response}</output>
    </>
  );
}

const chip = () => screen.queryByTestId("ask-mode-chip");
const space = (type: "keyDown" | "keyUp") => fireEvent[type](window, { key: " ", code: "Space" });
/** The shell's Ask Mode shortcut, once the bar's listeners are installed. */
async function pressShortcut() {
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
    shell.emit("start-audio-recording", {});
  });
}
const sessionId = () => shell.callsTo("stt_stream_start").at(-1)!.args.sessionId as string;

describe("Ask Mode push-to-talk in the bar", () => {
  it("shortcut on, hold Space, release: the transcript is answered as a typed question", async () => {
    render(<Bar />);
    space("keyDown");
    space("keyUp");
    expect(chip()).toBeNull();
    expect(shell.callsTo("stt_stream_start")).toHaveLength(0); // keys are dead while Ask Mode is off

    await pressShortcut();
    await waitFor(() => expect(getUserMedia).toHaveBeenCalledTimes(1)); // microphone prepared in advance
    expect(chip()).toHaveTextContent("Ask Mode(hold Space)");

    space("keyDown");
    await waitFor(() => expect(chip()).toHaveAttribute("data-state", "recording"));
    expect(chip()).toHaveTextContent("(Recording...)");
    expect(shell.callsTo("stt_stream_start")[0].args).toMatchObject({ captureMode: "ptt", accessToken: "tok-secret" });

    space("keyUp");
    await waitFor(() => expect(shell.callsTo("stt_stream_end")).toHaveLength(1)); // after the trailing capture
    expect(chip()).toHaveAttribute("data-state", "transcribing");

    await act(async () => shell.emit("stt_final", { sessionId: sessionId(), text: " what is a closure? " }));
    await waitFor(() => expect(screen.getByTestId("response")).toHaveTextContent("An answer."));
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ transcript: "what is a closure?", systemPrompt: "Be brief." });
    expect(chip()).toHaveAttribute("data-state", "ready"); // still on: the next question can follow

    await pressShortcut(); // off again: the microphone is let go and Space is the user's again
    await waitFor(() => expect(chip()).toBeNull());
    expect(track.stop).toHaveBeenCalled();
    space("keyDown");
    space("keyUp");
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(shell.callsTo("stt_stream_start")).toHaveLength(1);
    expect(shell.callsTo("stt_stream_cancel")).toHaveLength(0);
  });

  it("the drawer keeps the question heard above its answer once the field is emptied", async () => {
    function BarWithDrawer() {
      const completion = useCompletion();
      return (
        <Input
          flow={completion}
          leading={
            <BarAskMode completion={askModeFlow(completion)} microphoneDeviceId="default" voiceDrawerOpen={false} />
          }
        />
      );
    }
    render(<BarWithDrawer />);
    await pressShortcut();
    await waitFor(() => expect(getUserMedia).toHaveBeenCalledTimes(1));
    space("keyDown");
    await waitFor(() => expect(chip()).toHaveAttribute("data-state", "recording"));
    space("keyUp");
    await waitFor(() => expect(shell.callsTo("stt_stream_end")).toHaveLength(1));
    await act(async () => shell.emit("stt_final", { sessionId: sessionId(), text: " what is a closure? " }));

    await waitFor(() => expect(screen.getByText("An answer.")).toBeInTheDocument());
    await waitFor(() => expect(screen.getByRole("textbox")).toHaveValue("")); // the turn is complete
    expect(screen.getByTestId("asked-question")).toHaveTextContent("You" + "what is a closure?");
  });

  it("switching Ask Mode off while recording cancels that session and submits nothing", async () => {
    render(<Bar />);
    await pressShortcut();
    space("keyDown");
    await waitFor(() => expect(chip()).toHaveAttribute("data-state", "recording"));
    await pressShortcut();
    await waitFor(() => expect(shell.callsTo("stt_stream_cancel")).toHaveLength(1));
    expect(shell.callsTo("stt_stream_end")).toHaveLength(0);
    await waitFor(() => expect(chip()).toBeNull());
    expect(requests).toHaveLength(0);
  });

  it("leaves Space to the voice drawer while it is open", async () => {
    render(<Bar voiceDrawerOpen />);
    await pressShortcut();
    space("keyDown");
    space("keyUp");
    await act(async () => new Promise((r) => setTimeout(r, 150)));
    expect(getUserMedia).not.toHaveBeenCalled();
    expect(shell.callsTo("stt_stream_start")).toHaveLength(0);
    expect(chip()).toBeNull();
  });
});

describe("Ask Mode errors in the bar", () => {
  const denied = new DOMException(
    "The request is not allowed by the user agent or the platform in the current context.",
    "NotAllowedError",
  );
  it.each([
    ["a denied microphone keeps its text", denied, denied.message],
    ["a failure without text", new DOMException("", "AbortError"), "Transcription failed"],
  ])("%s", async (_name, failure, shown) => {
    getUserMedia.mockRejectedValue(failure);
    render(<Bar />);
    await pressShortcut();
    await waitFor(() => expect(screen.getByTestId("error")).toHaveTextContent(shown));
    // a press tries the microphone again and shows the same error; no session is left open
    space("keyDown");
    space("keyUp");
    await waitFor(() => expect(getUserMedia).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(shell.callsTo("stt_stream_cancel")).toHaveLength(1));
    expect(screen.getByTestId("error")).toHaveTextContent(shown);
    expect(requests).toHaveLength(0);
  });

  it("a signed-out start shows the sign-in text and the next press works", async () => {
    tokenFailure = "Please sign in to continue.";
    render(<Bar />);
    await pressShortcut();
    space("keyDown");
    await waitFor(() => expect(screen.getByTestId("error")).toHaveTextContent("Please sign in to continue."));
    space("keyUp");
    expect(shell.callsTo("stt_stream_start")).toHaveLength(0);

    tokenFailure = null;
    space("keyDown");
    await waitFor(() => expect(chip()).toHaveAttribute("data-state", "recording"));
    expect(shell.callsTo("stt_stream_start")).toHaveLength(1);
  });

  it("a stream error of the own session is shown with its code; another session's is ignored", async () => {
    render(<Bar />);
    await pressShortcut();
    space("keyDown");
    await waitFor(() => expect(chip()).toHaveAttribute("data-state", "recording"));
    await act(async () => shell.emit("stream_error", { sessionId: "listen-1", code: "x", message: "not ours" }));
    expect(screen.getByTestId("error")).toHaveTextContent("");
    await act(async () => shell.emit("stream_error", { sessionId: sessionId(), code: "rate_limited" }));
    expect(screen.getByTestId("error")).toHaveTextContent("Ask Mode streaming error: rate_limited: Streaming error");
    expect(chip()).toHaveAttribute("data-state", "ready");
  });
});
