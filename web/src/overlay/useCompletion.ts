// The overlay bar's question flow: question text, attachments, the streamed answer, the current
// conversation and the screenshot actions. Each question supersedes the previous one; a stale or
// cancelled request never touches what is shown and never saves anything.
import {
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type KeyboardEvent,
  type SetStateAction,
} from "react";
import { generateRequestId } from "../answer/requestIds";
import { copy } from "../copy/copy";
import { getConversationById, saveConversation } from "../db/conversations";
import { generateConversationId } from "../db/ids";
import { appendConversationTurn } from "../db/turns";
import type { Conversation } from "../db/types";
import { useApp } from "../app/AppProvider";
import type { ScreenshotConfiguration } from "../settings/appState";
import { getResponseSettings } from "../settings/responses";
import { CONVERSATION_DELETED_KEY } from "../settings/storage";
import {
  extractImageBase64FromAttachments,
  nextAttachmentId,
  screenshotAttachment,
  type Attachment,
} from "./attachments";
import { useGlobalShortcuts } from "./shortcuts/useGlobalShortcuts";
import { useAttachmentHandlers } from "./useAttachmentHandlers";
import { useScreenshotCapture } from "./useScreenshotCapture";
import { isRunning, questionView, type QuestionEffect } from "./questionLifecycle";
import { FOCUS_RETURN_MS, useQuestionRunner, type Dispatch as QuestionDispatch } from "./useQuestionRunner";

export const CONVERSATION_SELECTED_KEY = "pellaro-conversation-selected";
export { FOCUS_RETURN_MS };
export const SCROLL_STEP_PX = 100;
export const BOTTOM_THRESHOLD_PX = 48;

/** What the bar keeps beside the question's lifecycle: the composer and errors of other actions. */
export interface CompletionState {
  input: string;
  /** an error of an action other than the question (capture, attachment) */
  error: string | null;
  attachedFiles: Attachment[];
}

const INITIAL_STATE: CompletionState = {
  input: "",
  error: null,
  attachedFiles: [],
};

/** A window height request: true expanded, false collapsed, or a height in pixels. */
export type ResizeWindow = (value: number | boolean) => void | Promise<void>;

export interface UseCompletionOptions {
  /** The bar's window sizing (`useWindowResize().resizeWindow`). */
  resizeWindow?: ResizeWindow;
}

const distinct = (images: string[]) => [...new Set(images.filter((i) => i.trim() !== ""))];

const idOf = (raw: string | null, what: string): string | null => {
  if (!raw) return null;
  try {
    const id = (JSON.parse(raw) as { id?: unknown } | null)?.id;
    return typeof id === "string" && id ? id : null;
  } catch (error) {
    console.error(`Failed to parse conversation ${what}:`, error);
    return null;
  }
};

/** Saves a finished turn under its own conversation, with the messages it was asked with. */
async function saveTurn(effect: Extract<QuestionEffect, { kind: "save" }>, dispatch: QuestionDispatch): Promise<void> {
  const { turn, answer, messages, at, requestId } = effect;
  if (!turn.question || !answer) {
    console.error("Cannot save conversation: missing message content");
    return;
  }
  let stored: Conversation | null = null;
  if (turn.history.length > 0) {
    try {
      stored = await getConversationById(turn.conversationId);
    } catch (error) {
      console.error("Failed to get existing conversation:", error);
    }
  }
  const base: Conversation = {
    id: turn.conversationId,
    title: stored?.title ?? "",
    messages: turn.history,
    createdAt: stored?.createdAt ?? at,
    updatedAt: at,
  };
  const updated = { ...appendConversationTurn(base, turn.question, answer, at), messages };
  try {
    await saveConversation(updated);
    dispatch({ type: "saveFinished", requestId, error: null });
  } catch (error) {
    console.error("Failed to save conversation:", error);
    dispatch({ type: "saveFinished", requestId, error: copy.errors.conversationSave });
  }
}

export function useCompletion(options: UseCompletionOptions = {}) {
  const app = useApp();
  const appRef = useRef(app);
  appRef.current = app;
  const shortcuts = useGlobalShortcuts();

  const [state, setState] = useState<CompletionState>(INITIAL_STATE);
  const stateRef = useRef(state);
  stateRef.current = state;
  const [isAskModeActive, setAskModeState] = useState(false);
  const [messageHistoryOpen, setMessageHistoryOpen] = useState(false);
  const [keepEngaged, setKeepEngaged] = useState(false);
  const keepEngagedRef = useRef(keepEngaged);
  keepEngagedRef.current = keepEngaged;

  const inputRef = useRef<HTMLInputElement | null>(null);
  const scrollAreaRef = useRef<HTMLDivElement | null>(null);
  const atBottomRef = useRef(true);
  const timers = useRef<Set<ReturnType<typeof setTimeout>>>(new Set());

  const patch = useCallback((changes: Partial<CompletionState>) => setState((s) => ({ ...s, ...changes })), []);
  const later = useCallback((fn: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      fn();
    }, ms);
    timers.current.add(timer);
  }, []);
  const focusInputSoon = useCallback(() => later(() => inputRef.current?.focus(), FOCUS_RETURN_MS), [later]);

  const lifecycle = useQuestionRunner({
    focusInput: () => inputRef.current?.focus(),
    onEffect: (effect, dispatch) => {
      if (effect.kind === "save") void saveTurn(effect, dispatch);
      else if (effect.kind === "turnCompleted") patch({ input: "", attachedFiles: [] });
    },
  });
  const { dispatch, read } = lifecycle;
  const question = questionView(lifecycle.state.question);
  const { conversation } = lifecycle.state;

  const setInput = useCallback((input: string) => patch({ input }), [patch]);

  // ---- attachments -------------------------------------------------------------------------
  const attachments = useAttachmentHandlers(setState, state.attachedFiles.length);

  // ---- requests ----------------------------------------------------------------------------
  /** Runs one question; `fallbackError` is shown when a failure carries no message. */
  const ask = useCallback(
    (transcript: string, images: string[], fallbackError: string, screenshot: boolean) => {
      atBottomRef.current = true;
      patch({ error: null, attachedFiles: [] });
      dispatch({
        type: "submit",
        requestId: generateRequestId(),
        question: transcript,
        images,
        fallbackError,
        screenshot,
        at: Date.now(),
        newConversationId: generateConversationId("chat"),
      });
    },
    [dispatch, patch],
  );

  const submit = useCallback(
    async (text?: string) => {
      const question = text ?? stateRef.current.input;
      if (!question.trim()) return;
      if (text !== undefined) patch({ input: text });
      ask(question, extractImageBase64FromAttachments(stateRef.current.attachedFiles), copy.errors.generic, false);
    },
    [ask, patch],
  );

  const handleScreenshotSubmit = useCallback(
    async (base64: string, prompt?: string) => {
      try {
        if (prompt) {
          setKeepEngaged(true);
          const images = distinct([base64, ...extractImageBase64FromAttachments(stateRef.current.attachedFiles)]);
          patch({ input: prompt });
          ask(prompt, images, copy.errors.screenshotProcessing, true);
        } else {
          const attachment = screenshotAttachment(base64);
          attachment.id = nextAttachmentId(Number(attachment.id));
          setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, attachment] }));
        }
      } catch (error) {
        console.error("Failed to process screenshot:", error);
        const message = error instanceof Error && error.message ? error.message : copy.errors.screenshotProcessing;
        patch({ error: message });
      }
    },
    [ask, patch],
  );

  const cancel = useCallback(() => dispatch({ type: "cancel" }), [dispatch]);

  const reset = useCallback(() => {
    if (keepEngagedRef.current) return;
    dispatch({ type: "reset" });
    patch({ input: "", error: null, attachedFiles: [] });
  }, [dispatch, patch]);

  // ---- conversations -----------------------------------------------------------------------
  // Loading another conversation stops the running answer, which would otherwise be shown
  // and saved under the conversation just loaded.
  const loadConversation = useCallback(
    (loaded: Conversation) => {
      dispatch({ type: "handOff", id: loaded.id, messages: loaded.messages });
      patch({ input: "", error: null });
    },
    [dispatch, patch],
  );

  const startNewConversation = useCallback(() => {
    dispatch({ type: "newChat" });
    patch({ input: "", error: null, attachedFiles: [] });
  }, [dispatch, patch]);

  const setIsAskModeActive = useCallback(
    (value: SetStateAction<boolean>) => {
      setAskModeState((previous) => {
        const next = typeof value === "function" ? value(previous) : value;
        if (previous && !next) dispatch({ type: "askModeOff" });
        return next;
      });
    },
    [dispatch],
  );

  // The dashboard hands a conversation over, or reports one deleted, by writing the shared storage.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === CONVERSATION_DELETED_KEY) {
        const id = idOf(event.newValue, "deletion");
        if (id) {
          const wasCurrent = read().conversation.id === id;
          dispatch({ type: "conversationDeleted", id });
          if (wasCurrent) patch({ input: "", error: null });
        }
        return;
      }
      if (event.key !== CONVERSATION_SELECTED_KEY) return;
      const id = idOf(event.newValue, "selection");
      if (!id) return;
      getConversationById(id)
        .then((found) => {
          if (found) loadConversation(found);
        })
        .catch((error) => console.error("Failed to load selected conversation:", error));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadConversation, dispatch, patch, read]);

  // ---- screenshots -------------------------------------------------------------------------
  const screenshots = useScreenshotCapture({
    getConfiguration: () => appRef.current.screenshotConfiguration,
    submit: (base64, prompt) => handleScreenshotSubmit(base64, prompt),
    attach: (base64) => void handleScreenshotSubmit(base64),
    setError: (message) => patch({ error: message }),
  });

  // ---- shortcuts ---------------------------------------------------------------------------
  const captureRef = useRef(screenshots.captureScreenshot);
  captureRef.current = screenshots.captureScreenshot;
  useEffect(() => {
    shortcuts.registerInputRef(inputRef);
    shortcuts.registerScreenshotCallback(() => captureRef.current());
    shortcuts.registerAudioCallback(() => setIsAskModeActive((on) => !on));
  }, [shortcuts, setIsAskModeActive]);

  // ---- keys, scrolling and window size -----------------------------------------------------
  const error = question.error ?? state.error;
  const isPopoverOpen = question.isLoading || question.response !== "" || error !== null || keepEngaged;

  const handleKeyPress = useCallback(
    (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      event.stopPropagation();
      if (!isRunning(read().question) && stateRef.current.input.trim()) void submit();
    },
    [submit, read],
  );

  useEffect(() => {
    if (!isPopoverOpen) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      const area = scrollAreaRef.current;
      if (event.key === "ArrowDown" || event.key === "ArrowUp") {
        area?.scrollBy({ top: event.key === "ArrowDown" ? SCROLL_STEP_PX : -SCROLL_STEP_PX, behavior: "smooth" });
      } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setKeepEngaged((on) => !on);
        focusInputSoon();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [isPopoverOpen, focusInputSoon]);

  useEffect(() => {
    const area = scrollAreaRef.current;
    if (!area) return;
    const onScroll = () => {
      atBottomRef.current = area.scrollHeight - area.scrollTop - area.clientHeight <= BOTTOM_THRESHOLD_PX;
    };
    area.addEventListener("scroll", onScroll);
    return () => area.removeEventListener("scroll", onScroll);
  });

  useEffect(() => {
    if (question.response === "") {
      atBottomRef.current = true;
      return;
    }
    const area = scrollAreaRef.current;
    if (!area || keepEngagedRef.current || !atBottomRef.current) return;
    if (!getResponseSettings().autoScroll) return;
    area.scrollTo?.({ top: area.scrollHeight, behavior: "smooth" });
  }, [question.response]);

  const resizeWindow = useMemo<ResizeWindow>(() => options.resizeWindow ?? (() => undefined), [options.resizeWindow]);
  // The thread popup fills the window; the drawer (useDrawerFit) and the attached-images popup
  // (Files) size the window to what they show, so they are left to do it.
  const fullPopupOpen = messageHistoryOpen;
  const expanded = isPopoverOpen || fullPopupOpen || attachments.isFilesPopoverOpen;
  useEffect(() => {
    if (expanded && !fullPopupOpen) return;
    void resizeWindow(expanded);
  }, [expanded, fullPopupOpen, resizeWindow]);

  // ---- ending ------------------------------------------------------------------------------
  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  const setScreenshotConfiguration = app.setScreenshotConfiguration as (config: ScreenshotConfiguration) => void;

  return {
    ...attachments,
    input: state.input,
    setInput,
    response: question.response,
    askedQuestion: question.question,
    isLoading: question.isLoading,
    digestStatus: lifecycle.state.digestStatus,
    error,
    attachedFiles: state.attachedFiles,
    submit,
    cancel,
    reset,
    setState: setState as Dispatch<SetStateAction<CompletionState>>,
    isAskModeActive,
    setIsAskModeActive,
    currentConversationId: conversation.id,
    conversationHistory: conversation.history,
    loadConversation,
    startNewConversation,
    messageHistoryOpen,
    setMessageHistoryOpen,
    screenshotConfiguration: app.screenshotConfiguration,
    setScreenshotConfiguration,
    handleScreenshotSubmit,
    handleKeyPress,
    isPopoverOpen,
    scrollAreaRef,
    resizeWindow,
    inputRef,
    captureScreenshot: screenshots.captureScreenshot,
    captureScreenshotToAttachments: screenshots.captureScreenshotToAttachments,
    isScreenshotLoading: screenshots.isScreenshotLoading,
    keepEngaged,
    setKeepEngaged,
    lastTurnImages: lifecycle.state.lastTurnImages,
    lastTurnAttachmentDigest: lifecycle.state.lastTurnAttachmentDigest,
  };
}

export type CompletionFlow = ReturnType<typeof useCompletion>;
