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
import { runTranscriptAnswerPipeline } from "../answer/pipelines";
import { generateRequestId } from "../answer/requestIds";
import type { LaneEvent } from "../answer/lanes";
import { copy } from "../copy/copy";
import { getConversationById, saveConversation } from "../db/conversations";
import { generateConversationId } from "../db/ids";
import { appendConversationTurn } from "../db/turns";
import type { Conversation, Message } from "../db/types";
import { useApp } from "../app/AppProvider";
import type { ScreenshotConfiguration } from "../settings/appState";
import { getResponseSettings } from "../settings/responses";
import {
  extractImageBase64FromAttachments,
  nextAttachmentId,
  screenshotAttachment,
  type Attachment,
} from "./attachments";
import { useGlobalShortcuts } from "./shortcuts/useGlobalShortcuts";
import { useAttachmentHandlers } from "./useAttachmentHandlers";
import { useScreenshotCapture } from "./useScreenshotCapture";

export const CONVERSATION_SELECTED_KEY = "pellaro-conversation-selected";
export const FOCUS_RETURN_MS = 100;
export const SCROLL_STEP_PX = 100;
export const BOTTOM_THRESHOLD_PX = 48;

export interface CompletionState {
  input: string;
  response: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: Attachment[];
  currentConversationId: string | null;
  conversationHistory: Message[];
  digestStatus: string | null;
}

const INITIAL_STATE: CompletionState = {
  input: "",
  response: "",
  isLoading: false,
  error: null,
  attachedFiles: [],
  currentConversationId: null,
  conversationHistory: [],
  digestStatus: null,
};

/** A window height request: true expanded, false collapsed, or a height in pixels. */
export type ResizeWindow = (value: number | boolean) => void | Promise<void>;

export interface UseCompletionOptions {
  /** The bar's window sizing (`useWindowResize().resizeWindow`). */
  resizeWindow?: ResizeWindow;
}

const distinct = (images: string[]) => [...new Set(images.filter((i) => i.trim() !== ""))];

export function useCompletion(options: UseCompletionOptions = {}) {
  const app = useApp();
  const appRef = useRef(app);
  appRef.current = app;
  const shortcuts = useGlobalShortcuts();

  const [state, setState] = useState<CompletionState>(INITIAL_STATE);
  const stateRef = useRef(state);
  stateRef.current = state;
  const [lastTurnImages, setLastTurnImages] = useState<string[]>([]);
  const [lastTurnAttachmentDigest, setLastTurnAttachmentDigest] = useState<string | null>(null);
  const [isAskModeActive, setAskModeState] = useState(false);
  const [messageHistoryOpen, setMessageHistoryOpen] = useState(false);
  const [isFilesPopoverOpen, setIsFilesPopoverOpen] = useState(false);
  const [keepEngaged, setKeepEngaged] = useState(false);
  const keepEngagedRef = useRef(keepEngaged);
  keepEngagedRef.current = keepEngaged;

  const inputRef = useRef<HTMLInputElement | null>(null);
  const scrollAreaRef = useRef<HTMLDivElement | null>(null);
  const atBottomRef = useRef(true);
  const currentRequestRef = useRef<string | null>(null);
  const abortRef = useRef<AbortController | null>(null);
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

  const setInput = useCallback((input: string) => patch({ input }), [patch]);
  const setResponse = useCallback((response: string) => patch({ response }), [patch]);

  // ---- attachments -------------------------------------------------------------------------
  const closeFilesPopover = useCallback(() => setIsFilesPopoverOpen(false), []);
  const { addFile, removeFile, clearFiles, onRemoveAllFiles, handleFileSelect, handlePaste } = useAttachmentHandlers(
    setState,
    closeFilesPopover,
  );

  // ---- requests ----------------------------------------------------------------------------
  const forgetRequest = useCallback(() => {
    abortRef.current?.abort();
    abortRef.current = null;
    currentRequestRef.current = null;
  }, []);

  const saveTurn = useCallback(
    async (question: string, answer: string, givenId?: string) => {
      if (!question || !answer) {
        console.error("Cannot save conversation: missing message content");
        return;
      }
      const current = stateRef.current.currentConversationId;
      const id = givenId ?? current ?? generateConversationId("chat");
      const now = Date.now();
      let stored: Conversation | null = null;
      if (current) {
        try {
          stored = await getConversationById(id);
        } catch (error) {
          console.error("Failed to get existing conversation:", error);
        }
      }
      const base: Conversation = {
        id,
        title: stored?.title ?? "",
        messages: stateRef.current.conversationHistory,
        createdAt: stored?.createdAt ?? now,
        updatedAt: now,
      };
      const updated = appendConversationTurn(base, question, answer, now);
      try {
        await saveConversation(updated);
        patch({ currentConversationId: id, conversationHistory: updated.messages });
      } catch (error) {
        console.error("Failed to save conversation:", error);
        patch({ error: copy.errors.conversationSave });
      }
    },
    [patch],
  );

  /** Runs one question; `fallbackError` is shown when a failure carries no message. */
  const ask = useCallback(
    async (transcript: string, images: string[], fallbackError: string) => {
      const requestId = generateRequestId();
      currentRequestRef.current = requestId;
      abortRef.current?.abort();
      const controller = new AbortController();
      abortRef.current = controller;
      const isCurrent = () => currentRequestRef.current === requestId && !controller.signal.aborted;

      setLastTurnImages(images);
      setLastTurnAttachmentDigest(null);
      patch({ isLoading: true, error: null, response: "", attachedFiles: [], digestStatus: null });
      atBottomRef.current = true;

      const { systemPrompt, contextPipelineMode, answerPipelineMode, referenceKnowledgeEnabled } = appRef.current;
      const conversationId = stateRef.current.currentConversationId ?? generateConversationId("chat");
      try {
        const result = await runTranscriptAnswerPipeline({
          systemPrompt: systemPrompt ?? "",
          transcript,
          conversationId,
          priorMessages: stateRef.current.conversationHistory,
          imagesBase64: images,
          contextPipelineMode,
          answerPipelineMode,
          referenceKnowledgeEnabled,
          signal: controller.signal,
          isCurrentRequest: isCurrent,
          onChunk: (text) => {
            if (isCurrent()) setState((s) => ({ ...s, response: s.response + text }));
          },
          onLaneEvent: (event: LaneEvent) => {
            if (!isCurrent()) return;
            if (event.type === "attachment_digest_status") patch({ digestStatus: event.status });
            else if (event.type === "attachment_context") setLastTurnAttachmentDigest(event.digestMarkdown);
          },
        });
        if (!isCurrent()) return;
        patch({ isLoading: false });
        focusInputSoon();
        if (result.completed && result.fullResponse) {
          await saveTurn(transcript, result.fullResponse, conversationId);
          if (isCurrent()) patch({ input: "", attachedFiles: [] });
        }
      } catch (error) {
        if (!isCurrent()) return;
        const message = error instanceof Error && error.message ? error.message : fallbackError;
        patch({ error: message, isLoading: false });
      }
    },
    [patch, focusInputSoon, saveTurn],
  );

  const submit = useCallback(
    async (text?: string) => {
      const question = text ?? stateRef.current.input;
      if (!question.trim()) return;
      if (text !== undefined) patch({ input: text });
      await ask(question, extractImageBase64FromAttachments(stateRef.current.attachedFiles), copy.errors.generic);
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
          await ask(prompt, images, copy.errors.screenshotProcessing);
        } else {
          const attachment = screenshotAttachment(base64);
          attachment.id = nextAttachmentId(Number(attachment.id));
          setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, attachment] }));
        }
      } catch (error) {
        console.error("Failed to process screenshot:", error);
        const message = error instanceof Error && error.message ? error.message : copy.errors.screenshotProcessing;
        patch({ error: message, isLoading: false });
      }
    },
    [ask, patch],
  );

  const cancel = useCallback(() => {
    forgetRequest();
    patch({ isLoading: false, digestStatus: null });
  }, [forgetRequest, patch]);

  const reset = useCallback(() => {
    if (keepEngagedRef.current) return;
    cancel();
    patch({ input: "", response: "", error: null, attachedFiles: [], digestStatus: null });
  }, [cancel, patch]);

  // ---- conversations -----------------------------------------------------------------------
  // Loading another conversation stops the running answer, which would otherwise be shown
  // and saved under the conversation just loaded.
  const loadConversation = useCallback(
    (conversation: Conversation) => {
      forgetRequest();
      patch({
        currentConversationId: conversation.id,
        conversationHistory: conversation.messages,
        input: "",
        response: "",
        error: null,
        isLoading: false,
      });
    },
    [forgetRequest, patch],
  );

  const startNewConversation = useCallback(() => {
    forgetRequest();
    setLastTurnImages([]);
    setLastTurnAttachmentDigest(null);
    patch({
      currentConversationId: null,
      conversationHistory: [],
      input: "",
      response: "",
      error: null,
      isLoading: false,
      attachedFiles: [],
      digestStatus: null,
    });
  }, [forgetRequest, patch]);

  const setIsAskModeActive = useCallback(
    (value: SetStateAction<boolean>) => {
      setAskModeState((previous) => {
        const next = typeof value === "function" ? value(previous) : value;
        if (previous && !next) patch({ currentConversationId: null, conversationHistory: [] });
        return next;
      });
    },
    [patch],
  );

  // The dashboard hands a conversation over by writing its id to the shared storage.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== CONVERSATION_SELECTED_KEY || !event.newValue) return;
      let id: unknown;
      try {
        id = (JSON.parse(event.newValue) as { id?: unknown } | null)?.id;
      } catch (error) {
        console.error("Failed to parse conversation selection:", error);
        return;
      }
      if (typeof id !== "string" || !id) return;
      getConversationById(id)
        .then((conversation) => {
          if (conversation) loadConversation(conversation);
        })
        .catch((error) => console.error("Failed to load selected conversation:", error));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadConversation]);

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
  const isPopoverOpen = state.isLoading || state.response !== "" || state.error !== null || keepEngaged;

  const handleKeyPress = useCallback(
    (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      event.stopPropagation();
      const { isLoading, input } = stateRef.current;
      if (!isLoading && input.trim()) void submit();
    },
    [submit],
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
    if (state.response === "") {
      atBottomRef.current = true;
      return;
    }
    const area = scrollAreaRef.current;
    if (!area || keepEngagedRef.current || !atBottomRef.current) return;
    if (!getResponseSettings().autoScroll) return;
    area.scrollTo?.({ top: area.scrollHeight, behavior: "smooth" });
  }, [state.response]);

  const resizeWindow = useMemo<ResizeWindow>(() => options.resizeWindow ?? (() => undefined), [options.resizeWindow]);
  const expanded = isPopoverOpen || messageHistoryOpen || isFilesPopoverOpen;
  useEffect(() => {
    void resizeWindow(expanded);
  }, [expanded, resizeWindow]);

  // ---- ending ------------------------------------------------------------------------------
  useEffect(
    () => () => {
      abortRef.current?.abort();
      abortRef.current = null;
      currentRequestRef.current = null;
      timers.current.forEach(clearTimeout);
    },
    [],
  );

  const setScreenshotConfiguration = app.setScreenshotConfiguration as (config: ScreenshotConfiguration) => void;

  return {
    input: state.input,
    setInput,
    response: state.response,
    setResponse,
    isLoading: state.isLoading,
    digestStatus: state.digestStatus,
    error: state.error,
    attachedFiles: state.attachedFiles,
    addFile,
    removeFile,
    clearFiles,
    submit,
    cancel,
    reset,
    setState: setState as Dispatch<SetStateAction<CompletionState>>,
    isAskModeActive,
    setIsAskModeActive,
    currentConversationId: state.currentConversationId,
    conversationHistory: state.conversationHistory,
    loadConversation,
    startNewConversation,
    messageHistoryOpen,
    setMessageHistoryOpen,
    screenshotConfiguration: app.screenshotConfiguration,
    setScreenshotConfiguration,
    handleScreenshotSubmit,
    handleFileSelect,
    handleKeyPress,
    handlePaste,
    isPopoverOpen,
    scrollAreaRef,
    resizeWindow,
    isFilesPopoverOpen,
    setIsFilesPopoverOpen,
    onRemoveAllFiles,
    inputRef,
    captureScreenshot: screenshots.captureScreenshot,
    captureScreenshotToAttachments: screenshots.captureScreenshotToAttachments,
    isScreenshotLoading: screenshots.isScreenshotLoading,
    keepEngaged,
    setKeepEngaged,
    lastTurnImages,
    lastTurnAttachmentDigest,
  };
}

export type CompletionFlow = ReturnType<typeof useCompletion>;
