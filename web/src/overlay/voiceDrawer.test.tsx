import { createRef, useState } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { useSystemAudio } from "../voice/useSystemAudio";
import { ListenModeControl, listenStatus, turnsText, type DrawerCompletion } from "./ListenModeControl";
import { Input } from "./Input";
import { PermissionFlow } from "./PermissionFlow";
import type { InputFlow } from "./types";

const preloadVoiceDetector = vi.hoisted(() => vi.fn(async () => undefined));
vi.mock("../voice/AskModeVoiceInput", async () => ({
  AskModeVoiceInput: () => <div data-testid="ask-input" />,
  preloadVoiceDetector,
  prepareWhenIdle: (
    await vi.importActual<typeof import("../voice/ask/prepareWhenIdle")>("../voice/ask/prepareWhenIdle")
  ).prepareWhenIdle,
}));
vi.mock("../answer/pipelines", () => ({ runTranscriptAnswerPipeline: () => new Promise(() => {}) }));
vi.mock("../db/conversations", () => ({ saveConversation: async () => undefined }));
let token: () => Promise<string> = async () => "tok";
vi.mock("../auth/token", () => ({ requireCurrentAccessToken: () => token() }));
vi.mock("../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "",
    selectedAudioDevices: { input: { id: "", name: "" }, output: { id: "default", name: "" } },
    contextPipelineMode: "local",
    answerPipelineMode: "fast-deep",
    referenceKnowledgeEnabled: false,
  }),
}));

let shell: FakeShell;
beforeEach(() => {
  token = async () => "tok";
  preloadVoiceDetector.mockClear();
  window.localStorage.clear();
  shell = installFakeShell();
  shell
    .on("check_system_audio_access", true)
    .on("stop_system_audio_capture", null)
    .on("start_system_audio_capture", null)
    .on("request_system_audio_access", null)
    .on("set_window_height", null);
});
afterEach(() => vi.useRealTimers());

describe("PermissionFlow", () => {
  const flowWith = (answers: boolean[]) => {
    let i = 0;
    shell.on("check_system_audio_access", () => answers[Math.min(i++, answers.length - 1)]);
    const granted = vi.fn();
    const denied = vi.fn();
    vi.useFakeTimers();
    const view = render(<PermissionFlow onPermissionGranted={granted} onPermissionDenied={denied} />);
    return { granted, denied, view };
  };

  it("granted on the 20th poll: polling stops and the grant fires once, 500 ms later", async () => {
    const { granted, denied } = flowWith([false, ...Array(19).fill(false), true]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(denied).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("Grant Permission"));
    await act(() => vi.advanceTimersByTimeAsync(19_000));
    expect(screen.getByText("Enable Pellaro in System Settings (19/20)")).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.getByText("Permission Granted")).toBeTruthy();
    expect(granted).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(granted).toHaveBeenCalledTimes(1);
    expect(shell.callsTo("check_system_audio_access")).toHaveLength(21);
  });

  it("20 refusals return to Permission Required", async () => {
    const { granted, denied } = flowWith([false]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByText("Grant Permission"));
    await act(() => vi.advanceTimersByTimeAsync(20_000));
    expect(screen.getByText("Permission Required")).toBeTruthy();
    expect(denied).toHaveBeenCalledTimes(2);
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(shell.callsTo("check_system_audio_access")).toHaveLength(21);
    expect(granted).not.toHaveBeenCalled();
  });

  it("unmounting clears the poll and the grant timer", async () => {
    const { granted, view } = flowWith([true]);
    await act(() => vi.advanceTimersByTimeAsync(0));
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(granted).not.toHaveBeenCalled();
  });
});

const completion: DrawerCompletion = {
  attachedFiles: [],
  isLoading: false,
  isScreenshotLoading: false,
  captureScreenshotToAttachments: () => undefined,
  clearFiles: () => undefined,
  input: "",
  screenshotConfiguration: { autoPrompt: "Explain" },
  submit: () => undefined,
  handleFileSelect: () => undefined,
  removeFile: () => undefined,
  onRemoveAllFiles: () => undefined,
  isFilesPopoverOpen: false,
  setIsFilesPopoverOpen: () => undefined,
};

function Bar() {
  const systemAudio = useSystemAudio({ resizeWindow: () => undefined });
  return (
    <>
      <ListenModeControl systemAudio={systemAudio} completion={completion} />
      <span data-testid="conversation-id" hidden>
        {systemAudio.conversation.id}
      </span>
    </>
  );
}

async function openDrawer() {
  render(<Bar />);
  await waitFor(() => expect(shell.listenerCount("stt_final")).toBe(1));
  fireEvent.click(screen.getByRole("button", { name: "Start Listen Mode" }));
  await waitFor(() => expect(screen.getByTestId("voice-drawer")).toBeTruthy());
}

/** The voice drawer beside the bar's question field, whose conversation has one message. */
function BarWithThread() {
  const systemAudio = useSystemAudio({ resizeWindow: () => undefined });
  const [threadOpen, setThreadOpen] = useState(false);
  const flow: InputFlow = {
    isPopoverOpen: false,
    isLoading: false,
    digestStatus: null,
    reset: () => undefined,
    input: "",
    setInput: () => undefined,
    handleKeyPress: () => undefined,
    handlePaste: () => undefined,
    currentConversationId: "c1",
    conversationHistory: [{ id: "m1", role: "user", content: "hello there", timestamp: 1 }],
    startNewConversation: () => undefined,
    messageHistoryOpen: threadOpen,
    setMessageHistoryOpen: setThreadOpen,
    error: null,
    response: "",
    askedQuestion: "",
    cancel: () => undefined,
    scrollAreaRef: createRef(),
    inputRef: createRef(),
    keepEngaged: false,
    setKeepEngaged: () => undefined,
    resizeWindow: () => undefined,
    lastTurnImages: [],
    lastTurnAttachmentDigest: null,
  };
  return (
    <>
      <ListenModeControl systemAudio={systemAudio} completion={completion} />
      <Input flow={flow} />
    </>
  );
}

describe("ListenModeControl", () => {
  it("the bar's thread button opens the thread while the panel listens, and listening goes on", async () => {
    render(<BarWithThread />);
    await waitFor(() => expect(shell.listenerCount("stt_final")).toBe(1));
    fireEvent.click(screen.getByRole("button", { name: "Start Listen Mode" }));
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
    const stopsBefore = shell.callsTo("stop_system_audio_capture").length;
    const chip = screen.getByLabelText("View Current Conversation");
    fireEvent.pointerDown(chip);
    fireEvent.pointerUp(chip);
    fireEvent.click(chip);
    await waitFor(() => expect(screen.getByText("hello there")).toBeTruthy());
    expect(screen.getByTestId("voice-drawer")).toBeTruthy();
    expect(shell.callsTo("stop_system_audio_capture")).toHaveLength(stopsBefore);
  });

  it.each([
    [0, "No history"],
    [2, "1 turn"],
    [5, "2 turns"],
  ])("%i messages read %s", (n, text) => expect(turnsText(n)).toBe(text));

  it("shows what the listen mode hears, and never the stored conversation id", async () => {
    await openDrawer();
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Listening for questions"));
    act(() => shell.emit("speech-start", null));
    expect(screen.getByRole("status").textContent).toBe("Hearing speech…");
    expect(screen.getByTestId("voice-drawer").textContent).not.toMatch(/sysaudio_conv_/);
    expect(screen.getByTestId("voice-drawer").textContent).toContain("Current voice conversation");
  });

  it.each([
    [{ listening: false, hearing: false, recording: false, transcribing: false, answering: false }, null],
    [{ listening: true, hearing: false, recording: false, transcribing: false, answering: true }, "Answering…"],
    [{ listening: true, hearing: false, recording: true, transcribing: false, answering: true }, "Hearing speech…"],
    [{ listening: true, hearing: false, recording: false, transcribing: true, answering: false }, "Transcribing…"],
  ])("status of %o is %s", (state, text) => expect(listenStatus(state)).toBe(text));

  it("opening on Listen starts listening once; a token failure is not retried", async () => {
    token = async () => {
      throw new Error("Please sign in to continue.");
    };
    await openDrawer();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Please sign in to continue."));
    vi.useFakeTimers();
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(shell.callsTo("check_system_audio_access")).toHaveLength(1);
    expect(shell.callsTo("start_system_audio_capture")).toHaveLength(0);
  });

  it("switching Listen to Ask stops the capture once and places the ask input", async () => {
    await openDrawer();
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
    const stopsBefore = shell.callsTo("stop_system_audio_capture").length;
    fireEvent.click(screen.getByRole("button", { name: "Ask" }));
    await waitFor(() => expect(screen.getByTestId("ask-input")).toBeTruthy());
    await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
    expect(shell.callsTo("stop_system_audio_capture").length - stopsBefore).toBe(1);
    expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1);
  });

  it("Escape or a click outside while listening leaves the drawer open and listening; Close closes it", async () => {
    await openDrawer();
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
    const stopsBefore = shell.callsTo("stop_system_audio_capture").length;
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.pointerDown(document.body);
    await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
    expect(screen.getByTestId("voice-drawer")).toBeTruthy();
    expect(shell.callsTo("stop_system_audio_capture")).toHaveLength(stopsBefore);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByTestId("voice-drawer")).toBeNull());
  });

  it.each([
    ["Close stops listening and closes the panel; the conversation goes on", "Close", false, true],
    ["New starts another conversation and keeps the panel open", "New", true, false],
  ])("%s", async (_name, button, drawerOpen, sameConversation) => {
    await openDrawer();
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
    const before = screen.getByTestId("conversation-id").textContent;
    expect(before).not.toBe("");
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(shell.callsTo("stop_system_audio_capture").length).toBeGreaterThan(0));
    await waitFor(() => expect(!!screen.queryByTestId("voice-drawer")).toBe(drawerOpen));
    expect(screen.getByTestId("conversation-id").textContent === before).toBe(sameConversation);
    if (!drawerOpen) {
      // reopening comes back to the same conversation rather than a fresh one
      fireEvent.click(screen.getByRole("button", { name: /Listen Mode/ }));
      await waitFor(() => expect(screen.getByTestId("voice-drawer")).toBeTruthy());
      expect(screen.getByTestId("conversation-id").textContent).toBe(before);
    }
  });

  it("Close during the permission check wins: the drawer stays closed and nothing is captured", async () => {
    let answer!: (granted: boolean) => void;
    shell.on("check_system_audio_access", () => new Promise<boolean>((r) => (answer = r)));
    await openDrawer();
    await waitFor(() => expect(answer).toBeDefined());
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await act(async () => answer(true));
    await act(async () => void (await new Promise((r) => setTimeout(r, 50))));
    expect(screen.queryByTestId("voice-drawer")).toBeNull();
    expect(shell.callsTo("start_system_audio_capture")).toHaveLength(0);
  });

  it("a failed stop keeps the drawer open with the error, since the capture may still run", async () => {
    await openDrawer();
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
    shell.fail("stop_system_audio_capture", "device busy");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Failed to stop capture: device busy"));
    expect(screen.getByTestId("voice-drawer")).toBeTruthy();
  });

  it("after a failed start, reopening the drawer tries again", async () => {
    token = async () => {
      throw new Error("Please sign in to continue.");
    };
    await openDrawer();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Please sign in to continue."));
    token = async () => "tok";
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByTestId("voice-drawer")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: /Listen Mode/ }));
    await waitFor(() => expect(shell.callsTo("start_system_audio_capture")).toHaveLength(1));
  });

  it.each([
    ["voice detection: prepared once the bar has been idle, with the drawer closed", true, true, 1],
    ["push-to-talk: no detector is prepared", false, true, 0],
    ["the bar gone before it was idle: nothing is prepared", true, false, 0],
  ])("%s", async (_name, vadEnabled, stays, preloads) => {
    window.localStorage.setItem("vad_config", JSON.stringify({ enabled: vadEnabled }));
    vi.useFakeTimers();
    const view = render(<Bar />);
    await act(() => vi.advanceTimersByTimeAsync(2_000));
    expect(preloadVoiceDetector).not.toHaveBeenCalled();
    if (!stays) view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(preloadVoiceDetector).toHaveBeenCalledTimes(preloads);
    expect(screen.queryByTestId("voice-drawer")).toBeNull();
  });
});
