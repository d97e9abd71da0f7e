import { act, fireEvent, render, screen } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../shell/fake";
import { getDefaultShortcutsConfig, setShortcutsConfig } from "../settings/shortcuts";
import { AttachmentContext } from "./AttachmentContext";
import { Files } from "./Files";
import { MessageHistory } from "./MessageHistory";
import { newestExchangesFirst } from "./ThreadMessages";
import { Input, QUESTION_MAX_CHARS } from "./Input";
import { handleMoveKey, shortcutModifiersMatch } from "./keyboardMove";
import type { InputFlow } from "./types";
import { resizeWindow } from "./useWindowResize";
import { fittedDrawerHeight, fittedPopupHeight } from "./windowSizing";
import { selectedPreset, silenceSeconds } from "./vadPresets";
import { POPUP_WRAPPER_SELECTOR, clampDrawerHeight } from "./windowSizing";

afterEach(() => {
  document.querySelectorAll(`${POPUP_WRAPPER_SELECTOR}[data-test-popup]`).forEach((el) => el.remove());
});

function withPopup() {
  const wrapper = document.createElement("div");
  wrapper.setAttribute("data-radix-popper-content-wrapper", "");
  wrapper.setAttribute("data-test-popup", "");
  document.body.appendChild(wrapper);
}

describe("resizeWindow", () => {
  it.each([
    [30, false, 54],
    [700.6, false, 701],
    [true, false, 600],
    [false, false, 54],
    [false, true, null],
    [54, true, null],
    [420, true, 420],
    [true, true, 600],
  ] as const)("resizeWindow(%s) with a popup open: %s -> %s", async (value, popup, expected) => {
    const shell = installFakeShell("main").on("set_window_height", null);
    if (popup) withPopup();
    await resizeWindow(value);
    const calls = shell.callsTo("set_window_height").map((c) => c.args);
    expect(calls).toEqual(expected === null ? [] : [{ window: "main", height: expected }]);
  });

  it("logs a failure and changes nothing else", async () => {
    installFakeShell("main").fail("set_window_height", "boom");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await resizeWindow(true);
    expect(error).toHaveBeenCalledWith("Failed to resize window:", expect.anything());
  });

  it.each([
    [100, 1000, 360],
    [5000, 1000, 976],
    [5000, 500, 600],
  ])("a drawer of %s on a %s-high screen is %s", (height, available, expected) => {
    expect(clampDrawerHeight(height, available)).toBe(expected);
  });
});

describe("sensitivity presets", () => {
  it.each([
    [0.012, 0.003, "normal"],
    [0.0125, 0.0035, "normal"],
    [0.015, 0.005, "low"],
    [0.008, 0.002, "high"],
    [0.02, 0.003, null],
  ])("rms %s, gate %s selects %s", (sensitivity_rms, noise_gate_threshold, key) => {
    expect(selectedPreset({ sensitivity_rms, noise_gate_threshold })?.key ?? null).toBe(key);
  });

  it("shows silence in seconds at 44.1 kHz", () => {
    expect(silenceSeconds({ silence_chunks: 45, hop_size: 1024 })).toBe("1.0");
  });
});

describe("keyboard move fallback", () => {
  const keys = (over: Partial<KeyboardEventInit> = {}) => ({
    metaKey: false,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    ...over,
  });

  it.each([
    ["ctrl", keys({ ctrlKey: true }), true],
    ["Control + Shift", keys({ ctrlKey: true, shiftKey: true }), true],
    ["cmd", keys({ metaKey: true }), true],
    ["super", keys({ metaKey: true }), true],
    ["option", keys({ altKey: true }), true],
    ["ctrl", keys({ ctrlKey: true, shiftKey: true }), false],
    ["ctrl+alt", keys({ ctrlKey: true }), false],
    ["ctrl", keys(), false],
  ])("%s against %o matches: %s", (binding, event, expected) => {
    expect(shortcutModifiersMatch(binding, event as KeyboardEvent)).toBe(expected);
  });

  it("moves on the binding's modifiers only, and only when enabled", () => {
    const shell = installFakeShell("main").on("move_window", null);
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { cancelable: true, ...init });
      handleMoveKey(event);
      return event.defaultPrevented;
    };
    expect(press({ key: "ArrowLeft", ctrlKey: true })).toBe(true);
    expect(press({ key: "ArrowLeft", ctrlKey: true, altKey: true })).toBe(false);
    expect(press({ key: "a", ctrlKey: true })).toBe(false);
    const config = getDefaultShortcutsConfig();
    config.bindings.move_window.enabled = false;
    setShortcutsConfig(config);
    expect(press({ key: "ArrowUp", ctrlKey: true })).toBe(false);
    expect(shell.callsTo("move_window").map((c) => c.args)).toEqual([{ direction: "left", step: 12 }]);
  });
});

function flow(over: Partial<InputFlow> = {}): InputFlow {
  return {
    isPopoverOpen: true,
    isLoading: false,
    digestStatus: null,
    reset: vi.fn(),
    input: "",
    setInput: vi.fn(),
    handleKeyPress: vi.fn(),
    handlePaste: vi.fn(),
    currentConversationId: null,
    conversationHistory: [],
    startNewConversation: vi.fn(),
    messageHistoryOpen: false,
    setMessageHistoryOpen: vi.fn(),
    error: null,
    response: "",
    askedQuestion: "",
    cancel: vi.fn(),
    scrollAreaRef: createRef(),
    inputRef: createRef(),
    keepEngaged: false,
    setKeepEngaged: vi.fn(),
    resizeWindow: vi.fn(),
    lastTurnImages: [],
    lastTurnAttachmentDigest: null,
    ...over,
  };
}

// The first render loads the UI kit and the Markdown stack: slow on a busy machine.
describe("question drawer", { timeout: 30_000 }, () => {
  it.each([
    [{ isLoading: true, digestStatus: "reading" }, "READING ATTACHMENTS..."],
    [{ isLoading: true, digestStatus: "validating" }, "VALIDATING ATTACHMENTS..."],
    [{ isLoading: true }, "GENERATING RESPONSE..."],
  ])("status line while loading %o", (over, line) => {
    render(<Input flow={flow(over)} />);
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it.each([
    ["one line: the drawer's minimum", 40, 360],
    ["a long answer: no more than the default", 2000, 600],
  ])("sizes the window to the drawer's content, %s", (_name, contentHeight, height) => {
    // jsdom lays nothing out: the content's height is what the test says it is
    const spy = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.dataset.drawerContent !== undefined ? contentHeight : 30;
    });
    try {
      const f = flow({ response: "An answer." });
      render(<Input flow={f} />);
      expect(vi.mocked(f.resizeWindow).mock.calls).toEqual([[height]]);
    } finally {
      spy.mockRestore();
    }
  });

  describe("fits the window on every timing", () => {
    // jsdom lays nothing out: each paragraph of the answer is 100 px high, the rest 30 px
    let spy: { mockRestore: () => void };
    beforeEach(() => {
      spy = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
        return this.dataset.drawerContent !== undefined ? this.querySelectorAll("p").length * 100 : 30;
      });
    });
    afterEach(() => spy.mockRestore());
    const heights = (f: InputFlow) => vi.mocked(f.resizeWindow).mock.calls.map(([height]) => height);

    it("grows with answer text that the Markdown draws in a later render of its own", async () => {
      const f = flow({ response: "One." });
      const { rerender } = render(<Input flow={f} />);
      // the drawer's own render still shows the old text; the new paragraphs follow later
      await act(async () => rerender(<Input flow={{ ...f, response: "One.\n\nTwo.\n\nThree.\n\nFour." }} />));
      expect(document.querySelectorAll("[data-drawer-content] p")).toHaveLength(4);
      // 56 bar + 2 x 30 (header, grip) + 400 content
      expect(heights(f)).toEqual([360, 516]);
    });

    it.each([
      ["a new question in the drawer still open on a long answer", true, [516, 360]],
      ["the same answer finishing (it never shrinks while shown)", false, [516]],
    ])("%s", (_name, asksAgain, expected) => {
      const f = flow({ response: "One.\n\nTwo.\n\nThree.\n\nFour." });
      const { rerender } = render(<Input flow={f} />);
      if (asksAgain) {
        rerender(<Input flow={{ ...f, isLoading: true, response: "" }} />);
        rerender(<Input flow={{ ...f, isLoading: false, response: "Yes." }} />);
      } else {
        rerender(<Input flow={{ ...f, isLoading: false, response: "One." }} />);
      }
      expect(heights(f)).toEqual(expected);
    });
  });

  it.each([
    [0, 360],
    [250, 360],
    [400, 456],
    [1000, 600],
  ])("a drawer of %i px content gives a %i px window", (content, height) => {
    expect(fittedDrawerHeight(content)).toBe(height);
  });

  it("says so in the bar, before sending, when the question reaches the field's limit", () => {
    const setInput = vi.fn();
    const { rerender } = render(<Input flow={flow({ input: "a".repeat(QUESTION_MAX_CHARS - 1), setInput })} />);
    expect(screen.queryByRole("status")).toBeNull();
    rerender(<Input flow={flow({ input: "a".repeat(QUESTION_MAX_CHARS), setInput })} />);
    expect(screen.getByRole("status").textContent).toBe(
      "The question is at the 524,288-character limit: anything past it was left out and will not be sent.",
    );
    const field = document.querySelector(".pellaro-question-input") as HTMLInputElement;
    expect(field.maxLength).toBe(QUESTION_MAX_CHARS);
    expect(field.getAttribute("aria-describedby")).toBe("pellaro-question-limit");
  });

  it("streams the answer as Markdown with a caret, then shows it without", () => {
    const { rerender } = render(<Input flow={flow({ isLoading: true, response: "**bold**" })} />);
    expect(document.querySelector(".pellaro-answer strong")?.textContent).toBe("bold");
    expect(document.querySelector(".pellaro-caret")).not.toBeNull();
    expect(screen.queryByText("GENERATING RESPONSE...")).toBeNull();
    rerender(<Input flow={flow({ response: "**bold**" })} />);
    expect(document.querySelector(".pellaro-caret")).toBeNull();
  });

  it.each([
    ["loading: cancels", { isLoading: true }, "cancel"],
    ["keep-engaged: starts a new conversation", { keepEngaged: true }, "startNewConversation"],
    ["otherwise: resets", {}, "reset"],
  ] as const)("the header's button while %s", (_name, over, action) => {
    const f = flow({ response: "x", ...over });
    render(<Input flow={f} />);
    const button = document.querySelector(
      ".pellaro-drawer-header .pellaro-row > button:last-child",
    ) as HTMLButtonElement;
    fireEvent.click(button);
    expect(f[action]).toHaveBeenCalledTimes(1);
    if (action === "startNewConversation") expect(f.setKeepEngaged).toHaveBeenCalledWith(false);
  });

  it("shows the question above its answer once, the thread showing it when kept engaged", () => {
    const turn = [
      { id: "m1", role: "user" as const, content: "what is a closure?", timestamp: 1 },
      { id: "m2", role: "assistant" as const, content: "An answer.", timestamp: 2 },
    ];
    const asked = () => screen.queryAllByText("what is a closure?");
    const { rerender } = render(<Input flow={flow({ askedQuestion: "what is a closure?" })} />);
    expect(asked()).toHaveLength(0); // nothing answered yet: the field still holds it
    rerender(<Input flow={flow({ askedQuestion: "what is a closure?", response: "An answer." })} />);
    expect(asked()).toHaveLength(1);
    rerender(
      <Input
        flow={flow({
          askedQuestion: "what is a closure?",
          response: "An answer.",
          keepEngaged: true,
          conversationHistory: turn,
        })}
      />,
    );
    expect(asked()).toHaveLength(1);
    expect(asked()[0].closest(".pellaro-thread-item")).not.toBeNull();
  });

  it("shows the placeholder for a conversation and the error", () => {
    render(
      <Input
        flow={flow({
          error: "Stream error [x]: down",
          currentConversationId: "c1",
          conversationHistory: [{ id: "m1", role: "user", content: "hi", timestamp: 1 }],
        })}
      />,
    );
    expect(screen.getByPlaceholderText("Continue conversation...")).toBeInTheDocument();
    expect(screen.getByRole("alert").textContent).toBe("Error: Stream error [x]: down");
    expect(screen.getByLabelText("View Current Conversation").textContent).toBe("1");
  });
});

describe("conversation thread", { timeout: 30_000 }, () => {
  const m = (id: string, role: "user" | "assistant" | "system", timestamp: number) => ({
    id,
    role,
    content: `${role} ${id}`,
    timestamp,
  });

  it("opens on the newest exchange, each question directly above its answer", () => {
    const history = [m("q1", "user", 1), m("a1", "assistant", 2), m("q2", "user", 3), m("a2", "assistant", 4)];
    render(
      <MessageHistory
        conversationHistory={history}
        onStartNewConversation={vi.fn()}
        messageHistoryOpen
        setMessageHistoryOpen={vi.fn()}
      />,
    );
    const items = Array.from(document.querySelectorAll(".pellaro-thread-item"));
    expect(items.map((li) => li.textContent?.replace(/^[\d:]+/, ""))).toEqual([
      "Youuser q2",
      "Assistantassistant a2",
      "Youuser q1",
      "Assistantassistant a1",
    ]);
  });

  it.each([
    ["a question still unanswered leads", ["q1", "a1", "q2"], ["q2", "q1", "a1"]],
    ["what precedes the first question stays an exchange of its own", ["s0", "q1", "a1"], ["q1", "a1", "s0"]],
    ["two answers to one question stay under it", ["q1", "a1", "b1", "q2", "a2"], ["q2", "a2", "q1", "a1", "b1"]],
    ["nothing", [], []],
  ])("%s", (_name, ids, expected) => {
    const role = (id: string) => (id.startsWith("q") ? "user" : id.startsWith("s") ? "system" : "assistant");
    const messages = ids.map((id, i) => m(id, role(id), i));
    expect(newestExchangesFirst(messages).map((x) => x.id)).toEqual(expected);
  });
});

describe("attached images popup", { timeout: 30_000 }, () => {
  it.each([
    ["one image: the drawer's minimum", 120, false, 54, 360],
    ["a long list: no more than the default", 900, false, 54, 600],
    ["between: the popup and its shadow", 400, false, 54, 480],
    ["one image over a drawer: the drawer's height stays", 120, true, 600, null],
    ["a list taller than the drawer under it: the window grows", 400, true, 360, 480],
  ] as const)("a popup of %s", (_name, popupHeight, othersOpen, current, height) => {
    expect(fittedPopupHeight(popupHeight, othersOpen, current)).toBe(height);
  });

  const file = { id: "f1", name: "shot.jpg", type: "image/jpeg", size: 52_000, base64: "AAAA" };
  function renderFiles(fitWindow: (height: number) => unknown) {
    return render(
      <Files
        attachedFiles={[file]}
        handleFileSelect={vi.fn()}
        removeFile={vi.fn()}
        onRemoveAllFiles={vi.fn()}
        isLoading={false}
        isFilesPopoverOpen
        setIsFilesPopoverOpen={vi.fn()}
        fitWindow={fitWindow}
      />,
    );
  }

  it("sizes the window to itself when it is the only popup, and leaves a drawer's window alone", () => {
    // jsdom lays nothing out: the popup is as high as the test says
    const spy = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("pellaro-files-popup") ? 120 : 0;
    });
    try {
      const alone = vi.fn();
      const { unmount } = renderFiles(alone);
      expect(screen.getByText("shot.jpg")).toBeInTheDocument();
      expect(alone.mock.calls).toEqual([[360]]);
      unmount();

      withPopup(); // the voice drawer or the question drawer is open
      const inDrawer = vi.fn();
      renderFiles(inDrawer);
      expect(inDrawer).not.toHaveBeenCalled();
    } finally {
      spy.mockRestore();
    }
  });
});

describe("attachment context", { timeout: 30_000 }, () => {
  it.each([
    [1, "1 image analyzed", 1, null],
    [6, "6 images analyzed", 4, "+2"],
  ])("%s images", (count, header, thumbs, more) => {
    const { container } = render(<AttachmentContext images={Array(count).fill("AAAA")} digestMarkdown="digest" />);
    expect(screen.getByText(header)).toBeInTheDocument();
    expect(container.querySelectorAll(".pellaro-thumbs img")).toHaveLength(thumbs);
    expect(container.querySelector(".pellaro-thumbs-more")?.textContent ?? null).toBe(more);
  });
});

describe("tooltips", () => {
  it("moves titles aside once started", async () => {
    vi.useFakeTimers();
    const { useTitles } = await import("./useTitles");
    function Probe() {
      useTitles();
      return <button title="Open Dashboard">x</button>;
    }
    render(<Probe />);
    await act(async () => vi.advanceTimersByTime(150));
    const button = screen.getByText("x");
    expect(button.getAttribute("title")).toBeNull();
    expect(button.getAttribute("data-original-title")).toBe("Open Dashboard");
    expect(document.documentElement.getAttribute("data-titles-disabled")).toBe("true");
    vi.useRealTimers();
  });

  it("keeps the title as the name of a control that has no text, and only of such a control", async () => {
    vi.useFakeTimers();
    const { useTitles } = await import("./useTitles");
    function Probe() {
      useTitles();
      return (
        <>
          <button title="Cancel">
            <svg aria-hidden />
          </button>
          <button title="Opens the dashboard">Open</button>
          <button title="Ignored" aria-label="Named">
            <svg aria-hidden />
          </button>
        </>
      );
    }
    render(<Probe />);
    await act(async () => vi.advanceTimersByTime(150));
    expect(screen.getByRole("button", { name: "Cancel" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Open" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Named" })).toBeTruthy();
    vi.useRealTimers();
  });
});
