// Listen mode: captures the computer's audio through the shell (Auto Listen: voice-activity
// segments; Hold-to-Record: one recording per Space hold), follows the transcription events,
// offers a first-answer starter once the question is recognisable, answers each question and
// keeps the voice conversation saved.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { answerLaneReducer, INITIAL_ANSWER_LANE_STATE, type LaneEvent } from "../answer/lanes";
import { runTranscriptAnswerPipeline } from "../answer/pipelines";
import { useApp } from "../app/AppProvider";
import { requireCurrentAccessToken } from "../auth/token";
import { saveConversation } from "../db/conversations";
import { CONVERSATION_SAVE_DEBOUNCE_MS, generateConversationId } from "../db/ids";
import { appendConversationTurn } from "../db/turns";
import type { Conversation, Message } from "../db/types";
import { collectVoiceTurnImages } from "../overlay/attachments";
import type { LocalAnswerPipelineState } from "../overlay/types";
import type { HeightRequest } from "../overlay/windowSizing";
import type { AnswerPipelineMode } from "../settings/pipeline";
import { DEFAULT_SYSTEM_PROMPT } from "../settings/prompts";
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";
import { listen, type UnlistenFn } from "../shell/bridge";
import { audioCommands } from "../shell/commands";
import {
  classifyInterviewQuestion,
  createInitialPartialQuestionClassifierState,
  evaluatePartialQuestion,
  selectFirstAnswerStarter,
} from "./classifier/questionClassifier";
import type { QuestionClassification } from "./classifier/categories";
import { useVoiceSession } from "./session/useVoiceTranscriptSession";
import {
  initialStreamSessionState,
  isStaleSessionEvent,
  streamSessionReducer,
  type StreamSessionAction,
  type StreamSessionState,
} from "./session/streamSession";
import { appendStreamingDiagnostic, getStreamingSttEnabled } from "./streamingDiagnostics";
import { normalizeVadConfig, readStoredVadConfig, storeVadConfig, type VadConfig } from "./listen/vadConfig";

export const LOCAL_DEEP_LANE_MODEL = "gpt-5.4";
export const LOCAL_FAST_LANE_FALLBACK =
  "I’d start by framing the question clearly, then connect it to the most relevant experience I have.";
export const PTT_GRACE_MS = 100;

export type PttPhase = "idle" | "holding" | "grace_pending";

export interface ListenLaneState extends LocalAnswerPipelineState {
  deepLaneModel: string;
  contextMode: "full-local";
  attachmentDigestStatus?: string;
}

export function createIdleLocalAnswerPipelineState(mode: AnswerPipelineMode = "fast-deep"): ListenLaneState {
  return { ...INITIAL_ANSWER_LANE_STATE, mode, deepLaneModel: LOCAL_DEEP_LANE_MODEL, contextMode: "full-local" };
}

export interface VoiceAttachmentHandlers {
  getImages: () => string[];
  hasPending: () => boolean;
  clear: () => void;
}

const emptyConversation = (): Conversation => ({ id: "", title: "", messages: [], createdAt: 0, updatedAt: 0 });

export interface SystemAudioState {
  capturing: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  lastTranscription: string;
  lastAIResponse: string;
  error: string;
  setupRequired: boolean;
  isPopoverOpen: boolean;
  vadConfig: VadConfig;
  isRecordingInContinuousMode: boolean;
  recordingProgress: number;
  pttPhase: PttPhase;
  streamSession: StreamSessionState;
  firstAnswerStarter: string | null;
  localAnswerPipeline: ListenLaneState;
  lastTurnImages: string[];
  lastTurnAttachmentDigest: string | null;
  conversation: Conversation;
  useSystemPrompt: boolean;
  contextContent: string;
  streamingSttEnabled: boolean;
}

function initialState(
  vadConfig: VadConfig,
  context: { useSystemPrompt: boolean; contextContent: string },
): SystemAudioState {
  return {
    capturing: false,
    isProcessing: false,
    isAIProcessing: false,
    lastTranscription: "",
    lastAIResponse: "",
    error: "",
    setupRequired: false,
    isPopoverOpen: false,
    vadConfig,
    isRecordingInContinuousMode: false,
    recordingProgress: 0,
    pttPhase: "idle",
    streamSession: initialStreamSessionState,
    firstAnswerStarter: null,
    localAnswerPipeline: createIdleLocalAnswerPipelineState(),
    lastTurnImages: [],
    lastTurnAttachmentDigest: null,
    conversation: emptyConversation(),
    useSystemPrompt: context.useSystemPrompt,
    contextContent: context.contextContent,
    streamingSttEnabled: true,
  };
}

function readStoredContext(): { useSystemPrompt: boolean; contextContent: string } {
  const fallback = { useSystemPrompt: true, contextContent: "" };
  const raw = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT);
  if (raw === null) return fallback;
  try {
    const parsed = JSON.parse(raw) as Record<string, unknown>;
    return {
      useSystemPrompt: typeof parsed.useSystemPrompt === "boolean" ? parsed.useSystemPrompt : true,
      contextContent: typeof parsed.contextContent === "string" ? parsed.contextContent : "",
    };
  } catch (error) {
    console.error("Failed to load system audio context:", error);
    return fallback;
  }
}

const messageOf = (error: unknown): string =>
  error instanceof Error ? error.message : typeof error === "string" ? error : String(error);

/** Console trace of the listen mode's capture steps; never given tokens or transcript text. */
export function logListenPttDiagnostic(step: string, details: Record<string, unknown> = {}): void {
  console.info("[Listen PTT]", step, details);
}

const isEditable = (target: EventTarget | null): boolean => {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable;
};

export interface UseSystemAudioOptions {
  resizeWindow: (value: HeightRequest) => unknown;
  /** The global Listen Mode shortcut's slot (the overlay's shortcut listeners). */
  registerSystemAudioCallback?: (callback: (() => void) | null) => void;
}

export function useSystemAudio({ resizeWindow, registerSystemAudioCallback }: UseSystemAudioOptions) {
  const app = useApp();
  const [state, setState] = useState<SystemAudioState>(() => {
    getStreamingSttEnabled();
    return initialState(readStoredVadConfig(), readStoredContext());
  });
  // Event handlers read and write through this ref so that consecutive steps see each other.
  const ref = useRef(state);
  const patch = useCallback(
    (update: Partial<SystemAudioState> | ((s: SystemAudioState) => Partial<SystemAudioState>)) => {
      const partial = typeof update === "function" ? update(ref.current) : update;
      ref.current = { ...ref.current, ...partial };
      setState(ref.current);
    },
    [],
  );
  const appRef = useRef(app);
  appRef.current = app;

  const scrollAreaRef = useRef<HTMLDivElement | null>(null);
  const abortRef = useRef<AbortController | null>(null);
  const generationRef = useRef(0);
  const turnHasStarterRef = useRef(false);
  const classifierRef = useRef(createInitialPartialQuestionClassifierState());
  const attachmentsRef = useRef<VoiceAttachmentHandlers | null>(null);
  const spaceHeldRef = useRef(false);
  const graceTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shortcutEnabledRef = useRef(false);
  const [shortcutEnabled, setShortcutEnabled] = useState(false);
  // Hold-to-Record: the shell listens for the manual stop only once its recording has started,
  // so a release that comes before "continuous-recording-start" is held back until then.
  const pttStartingRef = useRef(false);
  const pttRecordingStartedRef = useRef(false);
  const pttStopPendingRef = useRef(false);

  const dispatchSession = useCallback(
    (action: StreamSessionAction) => patch((s) => ({ streamSession: streamSessionReducer(s.streamSession, action) })),
    [patch],
  );

  const resetTurn = useCallback(() => {
    classifierRef.current = createInitialPartialQuestionClassifierState();
    turnHasStarterRef.current = false;
  }, []);

  const clearGrace = useCallback(() => {
    if (graceTimerRef.current) clearTimeout(graceTimerRef.current);
    graceTimerRef.current = null;
  }, []);

  const deviceId = () => {
    const id = appRef.current.selectedAudioDevices?.output?.id;
    return id && id !== "default" ? id : undefined;
  };

  const instructions = () => {
    const s = ref.current;
    const systemPrompt = appRef.current.systemPrompt ?? "";
    if (s.useSystemPrompt) return systemPrompt.trim() ? systemPrompt : DEFAULT_SYSTEM_PROMPT;
    return s.contextContent.trim() ? s.contextContent : DEFAULT_SYSTEM_PROMPT;
  };

  const showStarter = useCallback(
    (classification: QuestionClassification, source: "partial" | "final", sessionId?: string) => {
      const starter = selectFirstAnswerStarter(classification) ?? LOCAL_FAST_LANE_FALLBACK;
      turnHasStarterRef.current = true;
      patch((s) => ({
        firstAnswerStarter: starter,
        localAnswerPipeline: { ...s.localAnswerPipeline, fastLaneStatus: "ready" },
      }));
      if (sessionId) {
        dispatchSession({ type: "question_classified", sessionId, ...classification, source });
        dispatchSession({ type: "first_answer_starter", sessionId, text: starter });
      }
      return starter;
    },
    [patch, dispatchSession],
  );

  const answer = useCallback(
    async (text: string, prior: Message[], sessionId?: string, prefix?: string, images?: string[]) => {
      abortRef.current?.abort();
      const controller = new AbortController();
      abortRef.current = controller;
      const generation = ++generationRef.current;
      const conversationId = ref.current.conversation.id;
      const isCurrent = () =>
        generationRef.current === generation &&
        ref.current.conversation.id === conversationId &&
        !controller.signal.aborted;
      const mode = appRef.current.answerPipelineMode ?? "fast-deep";
      patch((s) => ({
        isAIProcessing: true,
        lastAIResponse: "",
        error: "",
        localAnswerPipeline: {
          ...createIdleLocalAnswerPipelineState(mode),
          // a starter already shown keeps the fast lane "ready"
          fastLaneStatus: s.localAnswerPipeline.fastLaneStatus === "ready" ? "ready" : "idle",
        },
      }));
      let turnImages = images ?? [];
      if (!images || images.length === 0) {
        const attached = attachmentsRef.current;
        if (attached?.hasPending()) {
          turnImages = attached.getImages();
          attached.clear();
        }
      }
      turnImages = collectVoiceTurnImages(null, turnImages);
      patch({ lastTurnImages: turnImages, lastTurnAttachmentDigest: null });
      try {
        const result = await runTranscriptAnswerPipeline({
          systemPrompt: instructions(),
          transcript: text,
          conversationId,
          priorMessages: prior,
          imagesBase64: turnImages,
          contextPipelineMode: appRef.current.contextPipelineMode ?? "local",
          answerPipelineMode: mode,
          referenceKnowledgeEnabled: appRef.current.referenceKnowledgeEnabled ?? true,
          fastLanePrefix: prefix?.trim() || undefined,
          signal: controller.signal,
          isCurrentRequest: isCurrent,
          onChunk: (chunk) => {
            if (!isCurrent()) return;
            patch((s) => ({ lastAIResponse: s.lastAIResponse + chunk }));
            if (sessionId) dispatchSession({ type: "answer_delta", sessionId, text: chunk });
          },
          onLaneEvent: (event: LaneEvent) => {
            if (!isCurrent()) return;
            if (event.type === "attachment_context") {
              patch({ lastTurnAttachmentDigest: event.digestMarkdown });
              return;
            }
            if (event.type === "attachment_digest_status") {
              patch((s) => ({
                localAnswerPipeline: { ...s.localAnswerPipeline, attachmentDigestStatus: event.status },
              }));
              return;
            }
            patch((s) => ({
              localAnswerPipeline: { ...s.localAnswerPipeline, ...answerLaneReducer(s.localAnswerPipeline, event) },
            }));
          },
        });
        if (isCurrent() && result.completed && result.fullResponse) {
          patch((s) => ({
            conversation: appendConversationTurn(s.conversation, text, result.fullResponse, Date.now()),
          }));
          if (sessionId) dispatchSession({ type: "answer_done", sessionId });
        }
      } catch (error) {
        if (isCurrent()) {
          patch((s) => ({
            error: messageOf(error) || "Failed to get AI response",
            localAnswerPipeline: {
              ...s.localAnswerPipeline,
              ...answerLaneReducer(s.localAnswerPipeline, { type: "lanes_error" }),
            },
          }));
        }
      } finally {
        if (generationRef.current === generation) patch({ isAIProcessing: false });
      }
    },
    [patch, dispatchSession],
  );

  const fail = useCallback((text: string) => patch({ error: text, capturing: false, isPopoverOpen: true }), [patch]);

  // One start at a time: the shortcut, the drawer and the permission flow may all ask at once.
  const startingRef = useRef(false);
  const startCapture = useCallback(async () => {
    if (startingRef.current) return;
    startingRef.current = true;
    patch({ error: "" });
    try {
      const granted = await audioCommands.checkSystemAudioAccess();
      if (!granted) {
        patch({ setupRequired: true, isPopoverOpen: true });
        return;
      }
      if (!ref.current.conversation.id) {
        patch((s) => ({ conversation: { ...s.conversation, id: generateConversationId("sysaudio") } }));
      }
      patch({
        setupRequired: false,
        capturing: true,
        isPopoverOpen: true,
        recordingProgress: 0,
        streamSession: initialStreamSessionState,
        firstAnswerStarter: null,
      });
      resetTurn();
      if (!ref.current.vadConfig.enabled) {
        patch({ isRecordingInContinuousMode: false });
        return;
      }
      await audioCommands.stopSystemAudioCapture();
      appendStreamingDiagnostic("info", "Starting VAD streaming STT session");
      logListenPttDiagnostic("token-requested");
      let token: string;
      try {
        token = await requireCurrentAccessToken();
        logListenPttDiagnostic("token-ready", { hasToken: true });
      } catch (error) {
        logListenPttDiagnostic("token-error", { message: messageOf(error) });
        fail(`Failed to get access token for streaming: ${messageOf(error)}`);
        return;
      }
      const sessionId = crypto.randomUUID();
      logListenPttDiagnostic("invoke-start_system_audio_capture", { sessionId, captureMode: "vad" });
      await audioCommands.startSystemAudioCapture({
        vadConfig: ref.current.vadConfig,
        deviceId: deviceId(),
        streaming: { access_token: token, session_id: sessionId, capture_mode: "vad" },
      });
      logListenPttDiagnostic("start_system_audio_capture-ok", { sessionId });
    } catch (error) {
      logListenPttDiagnostic("start_system_audio_capture-error", { message: messageOf(error) });
      fail(messageOf(error));
    } finally {
      startingRef.current = false;
    }
  }, [patch, resetTurn, fail]);

  const releaseSpace = useCallback(() => {
    spaceHeldRef.current = false;
    clearGrace();
    pttStopPendingRef.current = false;
  }, [clearGrace]);

  const stopCapture = useCallback(async () => {
    abortRef.current?.abort();
    try {
      await audioCommands.stopSystemAudioCapture();
    } catch (error) {
      patch({ error: `Failed to stop capture: ${messageOf(error)}` });
      return;
    }
    releaseSpace();
    resetTurn();
    patch({
      capturing: false,
      isProcessing: false,
      isAIProcessing: false,
      isRecordingInContinuousMode: false,
      recordingProgress: 0,
      lastTranscription: "",
      lastAIResponse: "",
      localAnswerPipeline: createIdleLocalAnswerPipelineState(appRef.current.answerPipelineMode),
      firstAnswerStarter: null,
      error: "",
      isPopoverOpen: false,
      streamSession: initialStreamSessionState,
      pttPhase: "idle",
    });
  }, [patch, releaseSpace, resetTurn]);

  const startContinuousRecording = useCallback(async () => {
    if (ref.current.isRecordingInContinuousMode || pttStartingRef.current) {
      console.warn("[PTT] Capture already active, ignoring duplicate start");
      logListenPttDiagnostic("start-skipped-already-recording");
      return;
    }
    pttStartingRef.current = true;
    pttRecordingStartedRef.current = false;
    pttStopPendingRef.current = false;
    patch({ recordingProgress: 0, error: "" });
    logListenPttDiagnostic("start-requested");
    appendStreamingDiagnostic("info", "Starting push-to-talk streaming STT session");
    try {
      let token: string;
      try {
        logListenPttDiagnostic("token-requested");
        token = await requireCurrentAccessToken();
        logListenPttDiagnostic("token-ready", { hasToken: true });
      } catch (error) {
        logListenPttDiagnostic("token-error", { message: messageOf(error) });
        patch({ error: `Failed to get access token for PTT streaming: ${messageOf(error)}`, isProcessing: false });
        pttStopPendingRef.current = false;
        return;
      }
      const sessionId = crypto.randomUUID();
      try {
        logListenPttDiagnostic("invoke-start_system_audio_capture", { sessionId, captureMode: "ptt" });
        await audioCommands.startSystemAudioCapture({
          vadConfig: { ...ref.current.vadConfig, enabled: false },
          deviceId: deviceId(),
          streaming: { access_token: token, session_id: sessionId, capture_mode: "ptt" },
        });
        logListenPttDiagnostic("start_system_audio_capture-ok", { sessionId });
      } catch (error) {
        logListenPttDiagnostic("start_system_audio_capture-error", { message: messageOf(error) });
        patch({ error: `Failed to start recording: ${messageOf(error)}`, isProcessing: false });
        pttStopPendingRef.current = false;
      }
    } finally {
      pttStartingRef.current = false;
    }
  }, [patch]);

  const sendManualStop = useCallback(async () => {
    pttStopPendingRef.current = false;
    try {
      await audioCommands.manualStopContinuous();
      logListenPttDiagnostic("manual_stop_continuous-ok");
    } catch (error) {
      logListenPttDiagnostic("manual_stop_continuous-error", { message: messageOf(error) });
      patch({ error: `Failed to manually stop: ${messageOf(error)}`, isProcessing: false });
    }
  }, [patch]);

  const manualStopAndSend = useCallback(async () => {
    if (ref.current.vadConfig.enabled) {
      console.warn("Not in continuous mode");
      return;
    }
    logListenPttDiagnostic("manual-stop-requested");
    patch({ isProcessing: true });
    if (!pttRecordingStartedRef.current) {
      // the shell's recording has not started listening yet: stop as soon as it does
      pttStopPendingRef.current = true;
      return;
    }
    await sendManualStop();
  }, [patch, sendManualStop]);

  // Recording events of the shell, registered once.
  useEffect(() => {
    let disposed = false;
    const unlisteners: UnlistenFn[] = [];
    const on = async (name: string, handler: (payload: unknown) => void) => {
      try {
        const unlisten = await listen(name, (event) => handler(event.payload));
        if (disposed) unlisten();
        else unlisteners.push(unlisten);
      } catch (error) {
        console.error(`Failed to listen to ${name}:`, error);
      }
    };
    void on("recording-progress", (payload) => patch({ recordingProgress: Number(payload) || 0 }));
    void on("continuous-recording-start", () => {
      logListenPttDiagnostic("continuous-recording-start");
      pttRecordingStartedRef.current = true;
      patch({ recordingProgress: 0, isRecordingInContinuousMode: true });
      if (pttStopPendingRef.current) void sendManualStop();
    });
    void on("continuous-recording-stopped", () => {
      logListenPttDiagnostic("continuous-recording-stopped");
      pttRecordingStartedRef.current = false;
      patch({ recordingProgress: 0, isRecordingInContinuousMode: false });
    });
    void on("audio-encoding-error", (payload) => {
      const text = typeof payload === "string" ? payload : messageOf(payload);
      logListenPttDiagnostic("audio-encoding-error");
      appendStreamingDiagnostic("error", `Capture pipeline error: ${text}`);
      spaceHeldRef.current = false;
      clearGrace();
      patch({
        error: `Failed to process audio: ${text}`,
        isProcessing: false,
        isAIProcessing: false,
        isRecordingInContinuousMode: false,
        pttPhase: "idle",
      });
    });
    void on("speech-discarded", (payload) => console.info("[Listen] speech discarded", payload));
    return () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, [patch, clearGrace, sendManualStop]);

  const captureMode = state.vadConfig.enabled ? "vad" : "ptt";
  useVoiceSession({
    enabled: true,
    source: "system-audio",
    captureMode,
    isActive: () => ref.current.capturing,
    onStreamStarted: ({ sessionId, captureMode: mode, startedAtMs }) => {
      logListenPttDiagnostic("stream_started", { sessionId });
      appendStreamingDiagnostic("info", `Stream started (${mode}) for session ${sessionId}`);
      resetTurn();
      patch((s) => ({
        firstAnswerStarter: null,
        lastTranscription: "",
        localAnswerPipeline: createIdleLocalAnswerPipelineState(s.localAnswerPipeline.mode),
      }));
      dispatchSession({ type: "stream_started", sessionId, captureMode: mode, startedAtMs });
    },
    onAudioReady: ({ sessionId }) => {
      logListenPttDiagnostic("audio_stream_ready", { sessionId });
      appendStreamingDiagnostic("info", `Stream ready for audio frames (${sessionId})`);
      dispatchSession({ type: "audio_stream_ready", sessionId });
    },
    onTranscriptPartial: ({ sessionId, text, offsetMs }) => {
      appendStreamingDiagnostic("info", `Partial transcript received (${sessionId})`);
      dispatchSession({ type: "stt_partial", sessionId, text, offsetMs });
      if (isStaleSessionEvent(sessionId, ref.current.streamSession.sessionId) || turnHasStarterRef.current) return;
      const result = evaluatePartialQuestion(text, classifierRef.current);
      classifierRef.current = result.nextState;
      if (result.stable) showStarter(result.classification, "partial", sessionId);
    },
    onTranscriptFinal: async ({ sessionId, text, durationMs }) => {
      logListenPttDiagnostic("stt_final", { sessionId });
      appendStreamingDiagnostic("info", `Final transcript received (${sessionId})`);
      dispatchSession({ type: "stt_final", sessionId, text, durationMs });
      if (isStaleSessionEvent(sessionId, ref.current.streamSession.sessionId)) return;
      const question = text.trim();
      if (!question) {
        patch({ isProcessing: false });
        return;
      }
      try {
        patch({ lastTranscription: text, error: "", isProcessing: true });
        const starter = turnHasStarterRef.current
          ? (ref.current.firstAnswerStarter ?? undefined)
          : showStarter(classifyInterviewQuestion(text), "final", sessionId);
        patch({ isProcessing: false });
        await answer(text, ref.current.conversation.messages, sessionId, starter);
      } catch (error) {
        patch({ error: messageOf(error) || "Failed to process streaming transcript", isProcessing: false });
      }
    },
    onStreamDebug: ({ level, message }) => {
      appendStreamingDiagnostic(level === "error" ? "error" : "info", message);
    },
    onStreamError: ({ sessionId, code, message }) => {
      logListenPttDiagnostic("stream_error", { sessionId, code });
      appendStreamingDiagnostic("error", `${code}: ${message}`);
      dispatchSession({ type: "stream_error", sessionId, code, message });
      patch({ error: `Streaming STT error: ${code}: ${message}`, isProcessing: false });
    },
    onStreamClosed: ({ sessionId, reason }) => {
      logListenPttDiagnostic("stream_closed", { sessionId });
      appendStreamingDiagnostic("info", `Stream closed (${sessionId}): ${reason || "unknown"}`);
      dispatchSession({ type: "stream_closed", sessionId, reason });
      patch({ isProcessing: false });
    },
  });

  const submitMicrophoneTranscript = useCallback(
    async (text: string, images: string[] = []) => {
      const question = text.trim();
      if (!question) return;
      patch((s) => ({
        lastTranscription: question,
        error: "",
        localAnswerPipeline: createIdleLocalAnswerPipelineState(s.localAnswerPipeline.mode),
      }));
      const starter = showStarter(classifyInterviewQuestion(question), "final");
      await answer(question, ref.current.conversation.messages, undefined, starter, images);
    },
    [patch, showStarter, answer],
  );

  const setVoiceError = useCallback((text: string) => patch({ error: text, isPopoverOpen: true }), [patch]);

  // Saving: 500 ms after the last change; a change during a running save is saved right after it.
  const saveTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savingRef = useRef(false);
  const saveDirtyRef = useRef(false);
  const saveNow = useCallback(async (conversation: Conversation) => {
    if (savingRef.current) {
      saveDirtyRef.current = true;
      return;
    }
    savingRef.current = true;
    let next: Conversation | null = conversation;
    while (next) {
      saveDirtyRef.current = false;
      try {
        await saveConversation(next);
      } catch (error) {
        console.error("Failed to save system audio conversation:", error);
      }
      next = saveDirtyRef.current ? ref.current.conversation : null;
      if (next && !(next.id && next.updatedAt && next.messages.length)) next = null;
    }
    savingRef.current = false;
  }, []);
  const cancelSaveTimer = () => {
    if (saveTimerRef.current) clearTimeout(saveTimerRef.current);
    saveTimerRef.current = null;
  };
  useEffect(() => {
    const c = state.conversation;
    if (!c.id || !c.updatedAt || c.messages.length === 0) return;
    cancelSaveTimer();
    saveTimerRef.current = setTimeout(() => {
      saveTimerRef.current = null;
      void saveNow(ref.current.conversation);
    }, CONVERSATION_SAVE_DEBOUNCE_MS);
    return cancelSaveTimer;
  }, [state.conversation, saveNow]);

  const startNewConversation = useCallback(async () => {
    generationRef.current++;
    cancelSaveTimer();
    const current = ref.current.conversation;
    if (current.id && current.messages.length > 0) void saveNow(current);
    abortRef.current?.abort();
    if (ref.current.capturing || ref.current.isRecordingInContinuousMode) {
      try {
        await audioCommands.stopSystemAudioCapture();
      } catch {
        // the capture is abandoned either way
      }
    }
    releaseSpace();
    resetTurn();
    const fresh = initialState(ref.current.vadConfig, { useSystemPrompt: true, contextContent: "" });
    patch({ ...fresh, conversation: { ...emptyConversation(), id: generateConversationId("sysaudio") } });
  }, [patch, releaseSpace, resetTurn, saveNow]);

  const updateVadConfiguration = useCallback(
    async (config: VadConfig) => {
      const next = normalizeVadConfig(config);
      const s = ref.current;
      if (s.vadConfig.enabled && !next.enabled && s.capturing) {
        console.info("[VAD→PTT] Stopping active VAD capture before mode switch");
        try {
          await audioCommands.stopSystemAudioCapture();
        } catch (error) {
          console.error("Failed to update VAD config:", error);
        }
      }
      patch(next.enabled ? { vadConfig: next } : { vadConfig: next, isRecordingInContinuousMode: false });
      try {
        await audioCommands.updateVadConfig(next);
        storeVadConfig(next); // kept only once the shell accepted it
      } catch (error) {
        console.error("Failed to update VAD config:", error);
      }
    },
    [patch],
  );

  const storeContext = (useSystemPrompt: boolean, contextContent: string) => {
    try {
      window.localStorage.setItem(
        STORAGE_KEYS.SYSTEM_AUDIO_CONTEXT,
        JSON.stringify({ useSystemPrompt, contextContent }),
      );
    } catch (error) {
      console.error("Failed to save context settings:", error);
    }
  };
  const setUseSystemPrompt = useCallback(
    (on: boolean) => {
      patch({ useSystemPrompt: on });
      storeContext(on, ref.current.contextContent);
    },
    [patch],
  );
  const setContextContent = useCallback(
    (text: string) => {
      patch({ contextContent: text });
      storeContext(ref.current.useSystemPrompt, text);
    },
    [patch],
  );

  const setIsPopoverOpen = useCallback((open: boolean) => patch({ isPopoverOpen: open }), [patch]);
  const setIsSystemAudioShortcutEnabled = useCallback((on: boolean) => {
    shortcutEnabledRef.current = on;
    setShortcutEnabled(on);
  }, []);
  const setPendingVoiceAttachmentHandlers = useCallback((handlers: VoiceAttachmentHandlers | null) => {
    attachmentsRef.current = handlers;
  }, []);

  // Space for Hold-to-Record, only while listening in that mode with the Listen source selected.
  const holdToRecordKeys = state.capturing && !state.vadConfig.enabled && shortcutEnabled;
  useEffect(() => {
    if (!holdToRecordKeys) return;
    const down = (event: KeyboardEvent) => {
      if (event.key !== " " || event.metaKey || event.ctrlKey || event.altKey || event.repeat) return;
      if (isEditable(event.target)) return;
      event.preventDefault();
      logListenPttDiagnostic("space-keydown");
      if (graceTimerRef.current) {
        clearGrace();
        patch({ pttPhase: "holding" });
        return;
      }
      if (spaceHeldRef.current) return;
      spaceHeldRef.current = true;
      patch({ pttPhase: "holding" });
      void startContinuousRecording();
    };
    const up = (event: KeyboardEvent) => {
      if (event.key !== " " || !spaceHeldRef.current || isEditable(event.target)) return;
      event.preventDefault();
      logListenPttDiagnostic("space-keyup");
      spaceHeldRef.current = false;
      patch({ pttPhase: "grace_pending" });
      graceTimerRef.current = setTimeout(() => {
        graceTimerRef.current = null;
        patch({ pttPhase: "idle" });
        void manualStopAndSend();
      }, PTT_GRACE_MS);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [holdToRecordKeys, patch, clearGrace, startContinuousRecording, manualStopAndSend]);

  // Arrow keys scroll the drawer while it is open.
  useEffect(() => {
    if (!state.isPopoverOpen) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
      scrollAreaRef.current?.scrollBy?.({ top: event.key === "ArrowDown" ? 100 : -100, behavior: "smooth" });
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [state.isPopoverOpen]);

  // The global Listen Mode shortcut toggles listening.
  useEffect(() => {
    if (!registerSystemAudioCallback) return;
    registerSystemAudioCallback(() => void (ref.current.capturing ? stopCapture() : startCapture()));
    return () => registerSystemAudioCallback(null);
  }, [registerSystemAudioCallback, startCapture, stopCapture]);

  // Going away: abort the answer, end the capture, drop the timers.
  useEffect(
    () => () => {
      abortRef.current?.abort();
      clearGrace();
      audioCommands.stopSystemAudioCapture().catch(() => undefined);
    },
    [clearGrace],
  );

  return useMemo(
    () => ({
      ...state,
      startCapture,
      stopCapture,
      submitMicrophoneTranscript,
      setVoiceError,
      startNewConversation,
      updateVadConfiguration,
      setUseSystemPrompt,
      setContextContent,
      setIsPopoverOpen,
      setIsSystemAudioShortcutEnabled,
      setPendingVoiceAttachmentHandlers,
      startContinuousRecording,
      manualStopAndSend,
      resizeWindow,
      scrollAreaRef: scrollAreaRef as RefObject<HTMLDivElement | null>,
    }),
    [
      state,
      startCapture,
      stopCapture,
      submitMicrophoneTranscript,
      setVoiceError,
      startNewConversation,
      updateVadConfiguration,
      setUseSystemPrompt,
      setContextContent,
      setIsPopoverOpen,
      setIsSystemAudioShortcutEnabled,
      setPendingVoiceAttachmentHandlers,
      startContinuousRecording,
      manualStopAndSend,
      resizeWindow,
    ],
  );
}

export type SystemAudio = ReturnType<typeof useSystemAudio>;
