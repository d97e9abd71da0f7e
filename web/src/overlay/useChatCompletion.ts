// The dashboard conversation page's question flow: the answer streams straight into the shown
// conversation, which belongs to the page (it passes the id, the conversation and its setter).
import { useCallback, useRef, useState, type Dispatch, type KeyboardEvent, type SetStateAction } from "react";
import { generateRequestId } from "../answer/requestIds";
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
import {
  isRunning,
  questionView,
  type QuestionEffect,
  type QuestionState,
  type QuestionTurn,
} from "./questionLifecycle";
import { useQuestionRunner, type Dispatch as QuestionDispatch } from "./useQuestionRunner";

/** What the page's flow keeps beside the question's lifecycle. */
export interface ChatCompletionState {
  input: string;
  /** an error of an action other than the question (capture, attachment) */
  error: string | null;
  attachedFiles: Attachment[];
}

const INITIAL_STATE: ChatCompletionState = {
  input: "",
  error: null,
  attachedFiles: [],
};

type ConversationSetter = Dispatch<SetStateAction<Conversation | null>>;

const turnMessages = (turn: QuestionTurn, answer: string | null): Message[] => {
  const user: Message = {
    id: generateMessageId("user", turn.at),
    role: "user",
    content: turn.question,
    timestamp: turn.at,
  };
  if (answer === null) return [...turn.history, user];
  const answerTime = turn.at + MESSAGE_ID_OFFSET;
  const assistant: Message = {
    id: generateMessageId("assistant", answerTime),
    role: "assistant",
    content: answer,
    timestamp: answerTime,
  };
  return [...turn.history, user, assistant];
};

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
  const [micOpen, setMicOpen] = useState(false);
  const [isRecording, setIsRecording] = useState(false);
  const inputRef = useRef<HTMLTextAreaElement | null>(null);
  const messagesEndRef = useRef<HTMLDivElement | null>(null);

  const patch = useCallback((changes: Partial<ChatCompletionState>) => setState((s) => ({ ...s, ...changes })), []);
  const setInput = useCallback((input: string) => patch({ input }), [patch]);

  /** Shows `messages` on the page while it still shows the turn's conversation. */
  const showOnPage = useCallback(
    (turn: QuestionTurn, messages: Message[]) =>
      setConversation((c) => (c && c.id === turn.conversationId ? { ...c, messages } : c)),
    [setConversation],
  );

  const saveTurn = async (
    { turn, answer, requestId }: Extract<QuestionEffect, { kind: "save" }>,
    dispatch: QuestionDispatch,
    read: () => QuestionState,
  ) => {
    const shown = conversationRef.current?.id === turn.conversationId ? conversationRef.current : null;
    let stored: Conversation | null = null;
    try {
      stored = await getConversationById(turn.conversationId);
    } catch (error) {
      console.error("Failed to get existing conversation:", error);
    }
    const generated = generateConversationTitle(turn.question);
    // A conversation that was neither stored nor had messages is new, whatever placeholder
    // title the page showed for it: it takes its first question's title.
    const title = !stored && turn.history.length === 0 ? generated : stored?.title || shown?.title || generated;
    const final: Conversation = {
      id: turn.conversationId,
      title,
      messages: turnMessages(turn, answer),
      createdAt: stored?.createdAt ?? shown?.createdAt ?? turn.at,
      updatedAt: Date.now(),
    };
    setConversation((c) => (c && c.id === final.id ? final : c));
    try {
      await saveConversation(final);
      dispatch({ type: "saveFinished", requestId, error: null });
      const readBack = await getConversationById(final.id);
      const q = read().question;
      if (readBack && q.phase !== "idle" && q.requestId === requestId) {
        setConversation((c) => (c && c.id === readBack.id ? readBack : c));
      }
    } catch (error) {
      if (turn.screenshot) {
        console.error("Failed to save screenshot conversation:", error);
        dispatch({ type: "saveFinished", requestId, error: null });
      } else {
        console.error("Failed to save conversation:", error);
        dispatch({ type: "saveFinished", requestId, error: copy.errors.conversationSave });
      }
    }
  };

  const {
    state: lifecycle,
    dispatch,
    read,
  } = useQuestionRunner({
    focusInput: () => undefined,
    onEffect: (effect, dispatch, read) => {
      switch (effect.kind) {
        case "answerGrew":
          showOnPage(effect.turn, turnMessages(effect.turn, effect.answer));
          return;
        case "save":
          void saveTurn(effect, dispatch, read);
          return;
        case "turnDropped":
          // An unfinished turn is neither shown as part of the conversation nor sent as its
          // history; a cancelled or failed question goes back into the field to be sent again.
          showOnPage(effect.turn, effect.turn.history);
          if (effect.reason !== "superseded") {
            const question = effect.turn.question;
            setState((s) => (s.input ? s : { ...s, input: question }));
          }
          return;
        default:
          return;
      }
    },
  });
  const question = questionView(lifecycle.question);

  const attachments = useAttachmentHandlers(setState, state.attachedFiles.length);

  const runTurn = useCallback(
    (questionText: string, images: string[], screenshot: boolean) => {
      const at = Date.now();
      const shown = conversationRef.current;
      const base: Conversation = shown ?? {
        id: conversationId,
        title: copy.errors.newConversationTitle,
        messages: [],
        createdAt: at,
        updatedAt: at,
      };
      // An answer still running in this conversation is superseded: its question is no history.
      const running = read().question;
      const history =
        isRunning(running) && running.turn.conversationId === base.id ? running.turn.history : base.messages;
      patch({ input: "", error: null, attachedFiles: [] });
      dispatch({
        type: "submit",
        requestId: generateRequestId(),
        question: questionText,
        images,
        fallbackError: screenshot ? copy.errors.screenshotProcessing : copy.errors.generic,
        screenshot,
        at,
        newConversationId: base.id,
        conversation: { id: base.id, history },
      });
      const q = read().question;
      if (q.phase === "sending") setConversation({ ...base, messages: turnMessages(q.turn, null) });
    },
    [conversationId, dispatch, patch, read, setConversation],
  );

  const submit = useCallback(
    async (text?: string) => {
      const questionText = text ?? stateRef.current.input;
      if (!questionText.trim()) return;
      runTurn(questionText, extractImageBase64FromAttachments(stateRef.current.attachedFiles), false);
    },
    [runTurn],
  );

  const handleScreenshotSubmit = useCallback(
    async (base64: string, prompt?: string) => {
      if (prompt) {
        const images = [
          ...new Set([base64, ...extractImageBase64FromAttachments(stateRef.current.attachedFiles)].filter(Boolean)),
        ];
        runTurn(prompt, images, true);
        return;
      }
      const attachment = screenshotAttachment(base64);
      attachment.id = nextAttachmentId(Number(attachment.id));
      setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, attachment] }));
    },
    [runTurn],
  );

  const cancel = useCallback(() => dispatch({ type: "cancel" }), [dispatch]);

  const handleKeyPress = useCallback(
    (event: KeyboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      event.preventDefault();
      if (!isRunning(read().question) && stateRef.current.input.trim()) void submit();
    },
    [submit, read],
  );

  const screenshots = useScreenshotCapture({
    getConfiguration: () => appRef.current.screenshotConfiguration,
    submit: (base64, prompt) => handleScreenshotSubmit(base64, prompt),
    attach: (base64) => void handleScreenshotSubmit(base64),
    setError: (message) => patch({ error: message }),
  });

  return {
    ...attachments,
    input: state.input,
    setInput,
    isLoading: question.isLoading,
    digestStatus: lifecycle.digestStatus,
    error: question.error ?? state.error,
    attachedFiles: state.attachedFiles,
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
    handleKeyPress,
    inputRef,
    captureScreenshot: screenshots.captureScreenshot,
    isScreenshotLoading: screenshots.isScreenshotLoading,
    messagesEndRef,
    selectedAudioDevices: app.selectedAudioDevices,
    lastTurnImages: lifecycle.lastTurnImages,
    lastTurnAttachmentDigest: lifecycle.lastTurnAttachmentDigest,
  };
}

export type ChatCompletionFlow = ReturnType<typeof useChatCompletion>;
