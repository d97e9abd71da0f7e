import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { PipelineResult, TranscriptPipelineRequest } from "../answer/pipelines";
import { getAllConversations, getConversationById, saveConversation } from "../db/conversations";
import type { ScreenshotConfiguration } from "../settings/appState";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { attachSqlite } from "../test/sqliteShell";
import { resetShortcutRegistry } from "./shortcuts/registry";
import { CAPTURE_ERROR_KEY, CONVERSATION_DELETED_KEY } from "../settings/storage";
import { CONVERSATION_SELECTED_KEY, FOCUS_RETURN_MS, useCompletion } from "./useCompletion";

interface Run {
  request: TranscriptPipelineRequest;
  finish: (result: Partial<PipelineResult>) => void;
  fail: (error: Error) => void;
}
const runs: Run[] = [];

vi.mock("../answer/pipelines", () => ({
  runTranscriptAnswerPipeline: (request: TranscriptPipelineRequest) =>
    new Promise<PipelineResult>((resolve, reject) => {
      runs.push({
        request,
        finish: (r) => resolve({ fullResponse: "", fastLaneResponse: "", completed: true, ...r }),
        fail: reject,
      });
    }),
}));

let screenshotConfiguration: ScreenshotConfiguration = { mode: "manual", autoPrompt: "Explain this", enabled: true };
vi.mock("../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "Be brief.",
    screenshotConfiguration,
    setScreenshotConfiguration: () => undefined,
    contextPipelineMode: "local",
    answerPipelineMode: "fast-deep",
    referenceKnowledgeEnabled: false,
  }),
}));

let shell: FakeShell;
let db: ReturnType<typeof attachSqlite>;
beforeEach(() => {
  runs.length = 0;
  shell = installFakeShell();
  db = attachSqlite(shell);
  resetShortcutRegistry();
  screenshotConfiguration = { mode: "manual", autoPrompt: "Explain this", enabled: true };
});

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe("question flow", () => {
  it("a newer question supersedes the running one: its late chunks and result change nothing", async () => {
    const { result } = renderHook(() => useCompletion());
    act(() => void result.current.submit("First?"));
    act(() => void result.current.submit("Second?"));
    const [first, second] = runs;
    expect(first.request.signal.aborted).toBe(true);
    expect(first.request.isCurrentRequest()).toBe(false);

    act(() => {
      first.request.onChunk("late", "fast");
      second.request.onChunk("fresh", "fast");
    });
    expect(result.current.response).toBe("fresh");
    await act(async () => first.finish({ fullResponse: "late", completed: true }));
    expect(result.current.isLoading).toBe(true);
    await act(async () => second.finish({ fullResponse: "fresh" }));
    await waitFor(() => expect(result.current.currentConversationId).not.toBeNull());

    const stored = await getAllConversations();
    expect(stored).toHaveLength(1);
    expect(stored[0].messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Second?"],
      ["assistant", "fresh"],
    ]);
    expect(result.current.input).toBe("");
    expect(second.request).toMatchObject({ systemPrompt: "Be brief.", transcript: "Second?", priorMessages: [] });
  });

  it("cancel keeps the input, saves nothing and shows no error", async () => {
    const { result } = renderHook(() => useCompletion());
    act(() => result.current.setInput("Why?"));
    act(() => void result.current.submit());
    act(() => runs[0].request.onChunk("part", "fast"));
    act(() => result.current.cancel());
    await act(async () => runs[0].fail(new Error("Stream error [x]: late failure")));
    await flush();
    expect(result.current).toMatchObject({ input: "Why?", isLoading: false, error: null });
    expect(await getAllConversations()).toEqual([]);
  });

  it("shows the pipeline's error, or the generic text when it has none", async () => {
    const { result } = renderHook(() => useCompletion());
    act(() => void result.current.submit("Q"));
    await act(async () => runs[0].fail(new Error("Please sign in to continue.")));
    expect(result.current.error).toBe("Please sign in to continue.");
    act(() => void result.current.submit("Q"));
    await act(async () => runs[1].fail(new Error("")));
    expect(result.current.error).toBe("An error occurred");
  });

  it.each([
    { mode: "manual", enabled: true, asks: false },
    { mode: "auto", enabled: true, asks: true },
    { mode: "manual", enabled: false, asks: false },
    { mode: "auto", enabled: false, asks: true },
  ] as const)("screenshot in mode $mode, whole screen $enabled", async ({ mode, enabled, asks }) => {
    screenshotConfiguration = { mode, autoPrompt: "Explain this", enabled };
    shell.on("capture_to_base64", "SCREEN").on("start_screen_capture", null);
    const { result } = renderHook(() => useCompletion());
    await flush();
    await act(async () => result.current.captureScreenshot());
    if (!enabled) {
      expect(result.current.isScreenshotLoading).toBe(true);
      expect(shell.callsTo("start_screen_capture")).toHaveLength(1);
      act(() => shell.emit("captured-selection", "SCREEN"));
      act(() => shell.emit("captured-selection", "SCREEN")); // the same selection again
    } else {
      expect(shell.callsTo("capture_to_base64")).toHaveLength(1);
    }
    expect(result.current.isScreenshotLoading).toBe(false);
    if (asks) {
      expect(runs).toHaveLength(1);
      expect(runs[0].request).toMatchObject({ transcript: "Explain this", imagesBase64: ["SCREEN"] });
      expect(result.current.keepEngaged).toBe(true);
      expect(result.current.attachedFiles).toEqual([]);
    } else {
      expect(runs).toHaveLength(0);
      expect(result.current.attachedFiles).toHaveLength(1);
      expect(result.current.attachedFiles[0].name).toMatch(/^screenshot_\d+\.jpg$/);
      expect(result.current.attachedFiles[0]).toMatchObject({ type: "image/jpeg", base64: "SCREEN", size: 6 });
    }
  });

  it("a cancelled selection ends the loading state without an error; a later selection is ignored", async () => {
    screenshotConfiguration = { mode: "manual", autoPrompt: "", enabled: false };
    shell.on("start_screen_capture", null);
    const { result } = renderHook(() => useCompletion());
    await flush();
    await act(async () => result.current.captureScreenshot());
    act(() => shell.emit("capture-closed"));
    act(() => shell.emit("captured-selection", "LATE"));
    expect(result.current).toMatchObject({ isScreenshotLoading: false, error: null, attachedFiles: [] });
  });

  it("a second press while the overlays are open keeps the new selection", async () => {
    screenshotConfiguration = { mode: "manual", autoPrompt: "", enabled: false };
    let starts = 0;
    // as the shell does: a start while overlays are open closes them first and says so
    shell.on("start_screen_capture", () => {
      if (starts++ > 0) shell.emit("capture-closed", null);
      return null;
    });
    const { result } = renderHook(() => useCompletion());
    await flush();
    await act(async () => result.current.captureScreenshot());
    await act(async () => result.current.captureScreenshot());
    expect(result.current.isScreenshotLoading).toBe(true);
    act(() => shell.emit("captured-selection", "AREA"));
    expect(result.current.isScreenshotLoading).toBe(false);
    expect(result.current.attachedFiles.map((f) => f.base64)).toEqual(["AREA"]);
  });

  it.each([["before"], ["after"]])(
    "a refused selection reported %s the close ends the loading with the error",
    async (order) => {
      screenshotConfiguration = { mode: "manual", autoPrompt: "", enabled: false };
      shell.on("start_screen_capture", null);
      const { result } = renderHook(() => useCompletion());
      await flush();
      await act(async () => result.current.captureScreenshot());
      const refusal = () =>
        window.dispatchEvent(
          new StorageEvent("storage", {
            key: CAPTURE_ERROR_KEY,
            newValue: JSON.stringify({ message: "Failed to capture screenshot. Please try again.", timestamp: 1 }),
          }),
        );
      act(() => {
        if (order === "before") refusal();
        shell.emit("capture-closed", null);
        if (order === "after") refusal();
      });
      expect(result.current).toMatchObject({
        isScreenshotLoading: false,
        error: "Failed to capture screenshot. Please try again.",
      });
    },
  );

  it("sends attached images once each, then clears them", async () => {
    const { result } = renderHook(() => useCompletion());
    await act(async () => {
      await result.current.handleScreenshotSubmit("IMG");
      await result.current.handleScreenshotSubmit("IMG");
    });
    expect(result.current.attachedFiles).toHaveLength(2);
    act(() => void result.current.submit("What is this?"));
    expect(runs[0].request.imagesBase64).toEqual(["IMG"]);
    expect(result.current.attachedFiles).toEqual([]);
  });

  it("leaves the window's height to the attached-images popup, and collapses it when the popup closes", async () => {
    const resizeWindow = vi.fn();
    const { result } = renderHook(() => useCompletion({ resizeWindow }));
    await act(async () => void (await result.current.handleScreenshotSubmit("IMG1")));
    resizeWindow.mockClear();
    act(() => result.current.setIsFilesPopoverOpen(true));
    expect(resizeWindow).not.toHaveBeenCalled();
    act(() => result.current.setIsFilesPopoverOpen(false));
    expect(resizeWindow.mock.calls).toEqual([[false]]);
    act(() => result.current.setMessageHistoryOpen(true));
    expect(resizeWindow.mock.calls.at(-1)).toEqual([true]);
  });

  it("removing the last attachment closes their list", async () => {
    const { result } = renderHook(() => useCompletion());
    await act(async () => {
      await result.current.handleScreenshotSubmit("IMG1");
      await result.current.handleScreenshotSubmit("IMG2");
    });
    act(() => result.current.setIsFilesPopoverOpen(true));
    const [first, second] = result.current.attachedFiles;
    act(() => result.current.removeFile(first.id));
    expect(result.current.isFilesPopoverOpen).toBe(true);
    act(() => result.current.removeFile(second.id));
    expect(result.current.isFilesPopoverOpen).toBe(false);
  });

  it("takes over a conversation the dashboard selects; an unknown id changes nothing", async () => {
    await saveConversation({
      id: "conv_1_abc",
      title: "Earlier",
      createdAt: 1,
      updatedAt: 2,
      messages: [
        { id: "msg_1_user", role: "user", content: "Hi", timestamp: 1 },
        { id: "msg_2_assistant", role: "assistant", content: "Hello", timestamp: 2 },
      ],
    });
    const { result } = renderHook(() => useCompletion());
    const select = (id: string) =>
      window.dispatchEvent(
        new StorageEvent("storage", { key: CONVERSATION_SELECTED_KEY, newValue: JSON.stringify({ id, timestamp: 5 }) }),
      );
    act(() => select("conv_missing"));
    await flush();
    expect(result.current.currentConversationId).toBeNull();
    act(() => select("conv_1_abc"));
    await waitFor(() => expect(result.current.currentConversationId).toBe("conv_1_abc"));
    expect(result.current.conversationHistory.map((m) => m.content)).toEqual(["Hi", "Hello"]);

    act(() => void result.current.submit("And now?"));
    expect(runs[0].request).toMatchObject({ conversationId: "conv_1_abc" });
    expect(runs[0].request.priorMessages).toHaveLength(2);
    await act(async () => runs[0].finish({ fullResponse: "Now this." }));
    await waitFor(() => expect(result.current.conversationHistory).toHaveLength(4));
    const [stored] = await getAllConversations();
    expect(stored).toMatchObject({ id: "conv_1_abc", title: "Earlier", createdAt: 1 });
  });
});

/** Holds every database write until the returned release is called. */
function holdWrites(): () => void {
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  shell.on("plugin:sql|execute", async ({ query, values }: Record<string, unknown>) => {
    await held;
    const result = db.prepare(String(query)).run(...(values as unknown[]));
    return { rowsAffected: result.changes, lastInsertId: Number(result.lastInsertRowid) };
  });
  return release;
}

const storageEvent = (key: string, id: string) =>
  window.dispatchEvent(new StorageEvent("storage", { key, newValue: JSON.stringify({ id, timestamp: 5 }) }));

const stored = (id: string, ...contents: string[]) =>
  saveConversation({
    id,
    title: contents[0] ?? "",
    createdAt: 1,
    updatedAt: 2,
    messages: contents.map((content, i) => ({
      id: `msg_${i + 1}_${i % 2 ? "assistant" : "user"}`,
      role: i % 2 ? "assistant" : "user",
      content,
      timestamp: i + 1,
    })),
  });

describe("overlaps with a finished turn's save", () => {
  it.each([
    ["a New Chat", null, []],
    ["a hand-off from the dashboard", "conv_other", ["Old?", "Old."]],
  ])("%s landing while the turn saves stays; the turn is stored with its own messages", async (_n, id, history) => {
    await stored("conv_other", "Old?", "Old.");
    const other = (await getConversationById("conv_other"))!;
    const { result } = renderHook(() => useCompletion());
    act(() => void result.current.submit("Q1?"));
    const release = holdWrites();
    try {
      await act(async () => runs[0].finish({ fullResponse: "A1." }));
      act(() => (id ? result.current.loadConversation(other) : result.current.startNewConversation()));
    } finally {
      release();
    }
    await waitFor(async () => expect(await getAllConversations()).toHaveLength(2));
    await flush();
    expect(result.current.currentConversationId).toBe(id);
    expect(result.current.conversationHistory.map((m) => m.content)).toEqual(history);
    const saved = (await getAllConversations()).filter((c) => c.id !== "conv_other");
    expect(saved.map((c) => c.messages.map((m) => m.content))).toEqual([["Q1?", "A1."]]);
  });
});

describe("a conversation deleted in the dashboard", () => {
  it("is let go by the bar, which starts a new conversation; another deletion changes nothing", async () => {
    await stored("conv_a", "Hi", "Hello");
    const { result } = renderHook(() => useCompletion());
    act(() => storageEvent(CONVERSATION_SELECTED_KEY, "conv_a"));
    await waitFor(() => expect(result.current.currentConversationId).toBe("conv_a"));
    act(() => storageEvent(CONVERSATION_DELETED_KEY, "conv_b"));
    expect(result.current.currentConversationId).toBe("conv_a");
    act(() => storageEvent(CONVERSATION_DELETED_KEY, "conv_a"));
    expect(result.current).toMatchObject({ currentConversationId: null, conversationHistory: [] });
    act(() => void result.current.submit("Fresh?"));
    expect(runs[0].request.conversationId).not.toBe("conv_a");
    expect(runs[0].request.priorMessages).toEqual([]);
  });
});

describe("answers that end without words", () => {
  it("an empty completed answer keeps the drawer open with a text, saves nothing", async () => {
    const { result } = renderHook(() => useCompletion());
    act(() => void result.current.submit("Q?"));
    await act(async () => runs[0].finish({ fullResponse: "" }));
    expect(result.current).toMatchObject({
      isLoading: false,
      isPopoverOpen: true,
      error: "No answer came back for this question. Press Enter to ask again.",
    });
    expect(await getAllConversations()).toEqual([]);
  });

  it("after a failure the field has the focus again and Enter sends the same text again", async () => {
    vi.useFakeTimers();
    try {
      const { result } = renderHook(() => useCompletion());
      const input = document.body.appendChild(document.createElement("input"));
      result.current.inputRef.current = input;
      act(() => result.current.setInput("Same?"));
      act(() => void result.current.submit());
      input.blur();
      await act(async () => runs[0].fail(new Error("Pellaro is temporarily unavailable.")));
      act(() => void vi.advanceTimersByTime(FOCUS_RETURN_MS));
      expect(document.activeElement).toBe(input);
      const enter = { key: "Enter", shiftKey: false, preventDefault: () => {}, stopPropagation: () => {} };
      act(() => result.current.handleKeyPress(enter as never));
      expect(runs).toHaveLength(2);
      expect(runs[1].request.transcript).toBe("Same?");
      input.remove();
    } finally {
      vi.useRealTimers();
    }
  });
});
