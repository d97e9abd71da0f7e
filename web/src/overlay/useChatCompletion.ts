// The dashboard conversation page's question flow: the answer streams straight into the shown
// conversation, which belongs to the page (it passes the id, the conversation and its setter).
import {
  useCallback,
  useEffect,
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
import { MESSAGE_ID_OFFSET, generateMessageId } from "../db/ids";
import { generateConversationTitle } from "../db/turns";
import type { Conversation, Message } from "../db/types";
import { useApp } from "../app/AppProvider";
import {
  extractImageBase64FromAttachments,
  nextAttachmentId,
  screenshotAttachment,
  type Attachment,
} from "./attachments";
import { useAttachmentHandlers } from "./useAttachmentHandlers";
import { useScreenshotCapture } from "./useScreenshotCapture";

export interface ChatCompletionState {
  input: string;
  isLoading: boolean;
  error: string | null;
  attachedFiles: Attachment[];
  digestStatus: string | null;
}

const INITIAL_STATE: ChatCompletionState = {
  input: "",
  isLoading: false,
  error: null,
  attachedFiles: [],
  digestStatus: null,
};

type ConversationSetter = Dispatch<SetStateAction<Conversation | null>>;

interface TurnOptions {
  question: string;
  images: string[];
  /** screenshot turns: a save failure is only logged, and other failures get their own text */
  screenshot: boolean;
}

export function useChatCompletion(
  conversationId: string,
  conversation: Conversation | null,
  setConversation: ConversationSetter,
) {
  const app = useApp();
  const appRef = useRef(app);
  appRef.current = app;
  const conversationRef = useRef(conversation);
  conversationRef.current = conversation;

  const [state, setState] = useState<ChatCompletionState>(INITIAL_STATE);
  const stateRef = useRef(state);
  stateRef.current = state;
  const [lastTurnImages, setLastTurnImages] = useState<string[]>([]);
  const [lastTurnAttachmentDigest, setLastTurnAttachmentDigest] = useState<string | null>(null);
  const [isFilesPopoverOpen, setIsFilesPopoverOpen] = useState(false);
  const [micOpen, setMicOpen] = useState(false);
  const [isRecording, setIsRecording] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);
  const currentRequestRef = useRef<string | null>(null);
  const abortRef = useRef<AbortController | null>(null);

  const patch = useCallback((changes: Partial<ChatCompletionState>) => setState((s) => ({ ...s, ...changes })), []);
  const setInput = useCallback((input: string) => patch({ input }), [patch]);

  const closeFilesPopover = useCallback(() => setIsFilesPopoverOpen(false), []);
  const { addFile, removeFile, clearFiles, onRemoveAllFiles, handleFileSelect, handlePaste } = useAttachmentHandlers(
    setState,
    closeFilesPopover,
  );

  const runTurn = useCallback(
    async ({ question, images, screenshot }: TurnOptions) => {
      const requestId = generateRequestId();
      currentRequestRef.current = requestId;
      abortRef.current?.abort();
      const controller = new AbortController();
      abortRef.current = controller;
      const isCurrent = () => currentRequestRef.current === requestId && !controller.signal.aborted;

      const now = Date.now();
      const shown = conversationRef.current;
      const base: Conversation = shown ?? {
        id: conversationId,
        title: copy.errors.newConversationTitle,
        messages: [],
        createdAt: now,
        updatedAt: now,
      };
      const earlier = base.messages;
      const userMessage: Message = {
        id: generateMessageId("user", now),
        role: "user",
        content: question,
        timestamp: now,
      };
      const answerTime = now + MESSAGE_ID_OFFSET;
      const assistant = (content: string): Message => ({
        id: generateMessageId("assistant", answerTime),
        role: "assistant",
        content,
        timestamp: answerTime,
      });
      setConversation({ ...base, messages: [...earlier, userMessage] });
      setLastTurnImages(images);
      setLastTurnAttachmentDigest(null);
      patch({ input: "", isLoading: true, error: null, attachedFiles: [], digestStatus: null });

      let answer = "";
      const { systemPrompt, contextPipelineMode, answerPipelineMode, referenceKnowledgeEnabled } = appRef.current;
      try {
        const result = await runTranscriptAnswerPipeline({
          systemPrompt: systemPrompt ?? "",
          transcript: question,
          conversationId: base.id,
          priorMessages: earlier,
          imagesBase64: images,
          contextPipelineMode,
          answerPipelineMode,
          referenceKnowledgeEnabled,
          signal: controller.signal,
          isCurrentRequest: isCurrent,
          onChunk: (text) => {
            if (!isCurrent()) return;
            answer += text;
            const content = answer;
            setConversation((c) => (c ? { ...c, messages: [...earlier, userMessage, assistant(content)] } : c));
          },
          onLaneEvent: (event: LaneEvent) => {
            if (!isCurrent()) return;
            if (event.type === "attachment_digest_status") patch({ digestStatus: event.status });
            else if (event.type === "attachment_context") setLastTurnAttachmentDigest(event.digestMarkdown);
          },
        });
        if (!isCurrent()) return;
        patch({ isLoading: false });
        if (!result.completed || !result.fullResponse) return;

        let stored: Conversation | null = null;
        try {
          stored = await getConversationById(base.id);
        } catch (error) {
          console.error("Failed to get existing conversation:", error);
        }
        const generated = generateConversationTitle(question);
        const title = screenshot
          ? shown
            ? stored?.title || shown.title || generated
            : generated
          : !stored && earlier.length === 0
            ? generated
            : stored?.title || shown?.title || generated;
        const final: Conversation = {
          id: base.id,
          title,
          messages: [...earlier, userMessage, assistant(result.fullResponse)],
          createdAt: stored?.createdAt ?? shown?.createdAt ?? now,
          updatedAt: Date.now(),
        };
        setConversation(final);
        try {
          await saveConversation(final);
          const readBack = await getConversationById(base.id);
          if (readBack && isCurrent()) setConversation(readBack);
        } catch (error) {
          if (screenshot) {
            console.error("Failed to save screenshot conversation:", error);
          } else {
            console.error("Failed to save conversation:", error);
            patch({ error: copy.errors.conversationSave });
          }
        }
      } catch (error) {
        if (!isCurrent()) return;
        const fallback = screenshot ? copy.errors.screenshotProcessing : copy.errors.generic;
        patch({ error: error instanceof Error && error.message ? error.message : fallback, isLoading: false });
      }
    },
    [conversationId, patch, setConversation],
  );

  const submit = useCallback(
    async (text?: string) => {
      const question = text ?? stateRef.current.input;
      if (!question.trim()) return;
      await runTurn({
        question,
        images: extractImageBase64FromAttachments(stateRef.current.attachedFiles),
        screenshot: false,
      });
    },
    [runTurn],
  );

  const handleScreenshotSubmit = useCallback(
    async (base64: string, prompt?: string) => {
      if (prompt) {
        const images = [
          ...new Set([base64, ...extractImageBase64FromAttachments(stateRef.current.attachedFiles)].filter(Boolean)),
        ];
        await runTurn({ question: prompt, images, screenshot: true });
        return;
      }
      const attachment = screenshotAttachment(base64);
      attachment.id = nextAttachmentId(Number(attachment.id));
      setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, attachment] }));
    },
    [runTurn],
  );

  const cancel = useCallback(() => {
    abortRef.current?.abort();
    abortRef.current = null;
    currentRequestRef.current = null;
    patch({ isLoading: false, digestStatus: null });
  }, [patch]);

  const handleKeyPress = useCallback(
    (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      const { isLoading, input } = stateRef.current;
      if (!isLoading && input.trim()) void submit();
    },
    [submit],
  );

  const screenshots = useScreenshotCapture({
    getConfiguration: () => appRef.current.screenshotConfiguration,
    submit: (base64, prompt) => handleScreenshotSubmit(base64, prompt),
    attach: (base64) => void handleScreenshotSubmit(base64),
    setError: (message) => patch({ error: message }),
  });

  useEffect(
    () => () => {
      abortRef.current?.abort();
      abortRef.current = null;
      currentRequestRef.current = null;
    },
    [],
  );

  return {
    input: state.input,
    setInput,
    isLoading: state.isLoading,
    digestStatus: state.digestStatus,
    error: state.error,
    attachedFiles: state.attachedFiles,
    addFile,
    removeFile,
    clearFiles,
    submit,
    cancel,
    setState: setState as Dispatch<SetStateAction<ChatCompletionState>>,
    isRecording,
    setIsRecording,
    micOpen,
    setMicOpen,
    screenshotConfiguration: app.screenshotConfiguration,
    setScreenshotConfiguration: app.setScreenshotConfiguration,
    handleScreenshotSubmit,
    handleFileSelect,
    handleKeyPress,
    handlePaste,
    isFilesPopoverOpen,
    setIsFilesPopoverOpen,
    onRemoveAllFiles,
    inputRef,
    captureScreenshot: screenshots.captureScreenshot,
    isScreenshotLoading: screenshots.isScreenshotLoading,
    messagesEndRef,
    selectedAudioDevices: app.selectedAudioDevices,
    lastTurnImages,
    lastTurnAttachmentDigest,
  };
}

export type ChatCompletionFlow = ReturnType<typeof useChatCompletion>;
