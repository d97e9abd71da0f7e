// Listen mode: captures the computer's audio through the shell (Auto Listen: voice-activity
// segments; Hold-to-Record: one recording per Space hold), follows the transcription events,
// offers a first-answer starter once the question is recognisable, answers each question and
// keeps the voice conversation saved.
import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { answerLaneReducer, INITIAL_ANSWER_LANE_STATE, type AnswerLaneState, type LaneEvent } from "../answer/lanes";
import { runTranscriptAnswerPipeline } from "../answer/pipelines";
import { useApp } from "../app/AppProvider";
import { requireCurrentAccessToken } from "../auth/token";
import { saveConversation } from "../db/conversations";
import { CONVERSATION_SAVE_DEBOUNCE_MS, generateConversationId } from "../db/ids";
import { appendConversationTurn } from "../db/turns";
import type { Conversation, Message } from "../db/types";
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
import {
  initialListenState,
  initialPressState,
  listenIsOn,
  listenStep,
  pressStep,
  type ListenEffect,
  type ListenEvent,
  type ListenState,
  type PressEffect,
  type PressEvent,
  type PressState,
} from "./listen/listenSession";

export const LOCAL_DEEP_LANE_MODEL = "gpt-5.4";
export const LOCAL_FAST_LANE_FALLBACK =
  "I’d start by framing the question clearly, then connect it to the most relevant experience I have.";
export const PTT_GRACE_MS = 100;

export type PttPhase = "idle" | "holding" | "grace_pending";

export interface ListenLaneState extends AnswerLaneState {
  mode: AnswerPipelineMode;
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

/** The distinct, non-blank images of a voice turn, the first one first. */
export function collectVoiceTurnImages(first: string | null | undefined, further: readonly string[] = []): string[] {
  const seen = new Set<string>();
  for (const image of [first ?? "", ...further]) {
    const trimmed = image.trim();
    if (trimmed) seen.add(trimmed);
  }
  return [...seen];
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
  /** Auto Listen: the shell hears speech (a segment is open) and its transcript has not come yet. */
  hearing: boolean;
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
    hearing: false,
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
  /** The bar's window sizing: a height, or true/false for expanded/collapsed. */
  resizeWindow: (value: number | boolean) => unknown;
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
  const graceTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [shortcutEnabled, setShortcutEnabled] = useState(false);

  // The two lifecycles (listen/listenSession.ts); only `sendListen` and `sendPress` change them.
  const listenRef = useRef<ListenState>(initialListenState);
  const pressRef = useRef<PressState>(initialPressState);
  const runIdRef = useRef(0);
  // Transcription sessions this listen run opened: the Auto Listen id (each segment's session is
  // that id, "-" and its own suffix) and one id per Hold-to-Record press.
  const ownedSessionsRef = useRef<Set<string>>(new Set());
  const stopWaitersRef = useRef<Array<(off: boolean) => void>>([]);
  const phaseWaitersRef = useRef<Array<() => boolean>>([]);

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

  const ownsSession = useCallback((sessionId: string | undefined): boolean => {
    if (!sessionId) return false;
    for (const own of ownedSessionsRef.current) {
      if (sessionId === own || sessionId.startsWith(`${own}-`)) return true;
    }
    return false;
  }, []);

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

  // --- saving: a save carries the conversation it was asked for, never whatever is shown later.
  const saveTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const savingRef = useRef(false);
  // Conversations waiting for the running save, the latest copy of each.
  const pendingSavesRef = useRef(new Map<string, Conversation>());
  const saveNow = useCallback(async (conversation: Conversation) => {
    if (!(conversation.id && conversation.updatedAt && conversation.messages.length)) return;
    pendingSavesRef.current.set(conversation.id, conversation);
    if (savingRef.current) return;
    savingRef.current = true;
    for (;;) {
      const next = pendingSavesRef.current.values().next();
      if (next.done) break;
      pendingSavesRef.current.delete(next.value.id);
      try {
        await saveConversation(next.value);
      } catch (error) {
        console.error("Failed to save system audio conversation:", error);
      }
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
      void saveNow(c);
    }, CONVERSATION_SAVE_DEBOUNCE_MS);
    return cancelSaveTimer;
  }, [state.conversation, saveNow]);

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

  // Questions are answered one after another, in the order they were heard: a second question
  // while the first is still being answered waits for it rather than cutting it off.
  interface Question {
    text: string;
    sessionId?: string;
    prefix?: string;
    images?: string[];
  }
  // One queue per conversation and run: dropping it starts a fresh one at once, so a new question
  // never waits behind an answer that was aborted but has not settled yet.
  const questionsRef = useRef({ items: [] as Question[], running: false });
  const askQuestion = useCallback(
    async (question: Question) => {
      const queue = questionsRef.current;
      queue.items.push(question);
      if (queue.running) return;
      queue.running = true;
      try {
        for (let next = queue.items.shift(); next; next = queue.items.shift()) {
          const q = next;
          patch({ lastTranscription: q.text });
          await answer(q.text, ref.current.conversation.messages, q.sessionId, q.prefix, q.images);
        }
      } finally {
        queue.running = false;
      }
    },
    [answer, patch],
  );
  const dropQuestions = useCallback(() => {
    questionsRef.current.items = [];
    questionsRef.current = { items: [], running: false };
    abortRef.current?.abort();
  }, []);

  // --- the listen run

  const settleStopWaiters = (off: boolean) => {
    for (const waiter of stopWaitersRef.current.splice(0)) waiter(off);
  };

  const sendPressRef = useRef<(event: PressEvent) => void>(() => undefined);

  const sendListen = useCallback(
    (event: ListenEvent) => {
      const [next, effects] = listenStep(listenRef.current, event);
      listenRef.current = next;
      for (const effect of effects) runListenEffect(effect);
      phaseWaitersRef.current = phaseWaitersRef.current.filter((settle) => !settle());
    },
    // runListenEffect only uses refs and stable callbacks
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  function runListenEffect(effect: ListenEffect): void {
    switch (effect.kind) {
      case "checkAccess":
        audioCommands.checkSystemAudioAccess().then(
          (granted) => sendListen({ type: "accessAnswered", runId: effect.runId, granted }),
          (error: unknown) => {
            logListenPttDiagnostic("start_system_audio_capture-error", { message: messageOf(error) });
            sendListen({ type: "startFailed", runId: effect.runId, message: messageOf(error) });
          },
        );
        return;
      case "setupRequired":
        patch({ setupRequired: true, isPopoverOpen: true });
        return;
      case "listening":
        if (!ref.current.conversation.id) {
          patch((s) => ({ conversation: { ...s.conversation, id: generateConversationId("sysaudio") } }));
        }
        ownedSessionsRef.current = new Set();
        resetTurn();
        patch({
          setupRequired: false,
          capturing: true,
          isPopoverOpen: true,
          recordingProgress: 0,
          streamSession: initialStreamSessionState,
          firstAnswerStarter: null,
          isRecordingInContinuousMode: false,
        });
        return;
      case "prepareStart": {
        const { runId } = effect;
        void (async () => {
          try {
            await audioCommands.stopSystemAudioCapture();
          } catch (error) {
            sendListen({ type: "startFailed", runId, message: messageOf(error) });
            return;
          }
          appendStreamingDiagnostic("info", "Starting VAD streaming STT session");
          logListenPttDiagnostic("token-requested");
          try {
            const token = await requireCurrentAccessToken();
            logListenPttDiagnostic("token-ready", { hasToken: true });
            sendListen({ type: "tokenAnswered", runId, token, sessionId: crypto.randomUUID() });
          } catch (error) {
            logListenPttDiagnostic("token-error", { message: messageOf(error) });
            const message = `Failed to get access token for streaming: ${messageOf(error)}`;
            sendListen({ type: "startFailed", runId, message });
          }
        })();
        return;
      }
      case "startCapture": {
        const { runId, token, sessionId } = effect;
        ownedSessionsRef.current.add(sessionId);
        logListenPttDiagnostic("invoke-start_system_audio_capture", { sessionId, captureMode: "vad" });
        audioCommands
          .startSystemAudioCapture({
            vadConfig: ref.current.vadConfig,
            deviceId: deviceId(),
            streaming: { access_token: token, session_id: sessionId, capture_mode: "vad" },
          })
          .then(
            () => {
              logListenPttDiagnostic("start_system_audio_capture-ok", { sessionId });
              sendListen({ type: "startAnswered", runId });
            },
            (error: unknown) => {
              logListenPttDiagnostic("start_system_audio_capture-error", { message: messageOf(error) });
              sendListen({ type: "startFailed", runId, message: messageOf(error) });
            },
          );
        return;
      }
      case "stopCapture":
        dropQuestions();
        audioCommands.stopSystemAudioCapture().then(
          () => sendListen({ type: "stopAnswered", runId: effect.runId }),
          (error: unknown) => sendListen({ type: "stopFailed", runId: effect.runId, message: messageOf(error) }),
        );
        return;
      case "stopped":
        ownedSessionsRef.current = new Set();
        sendPressRef.current({ type: "cancel" });
        dropQuestions();
        resetTurn();
        patch(
          effect.reset
            ? {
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
                hearing: false,
              }
            : {
                capturing: false,
                isProcessing: false,
                isRecordingInContinuousMode: false,
                isPopoverOpen: true,
                hearing: false,
              },
        );
        settleStopWaiters(true);
        return;
      case "showError":
        patch({ error: effect.message, isPopoverOpen: true });
        settleStopWaiters(false);
        return;
    }
  }

  const startCapture = useCallback(async () => {
    if (listenRef.current.phase !== "off") return;
    patch({ error: "" });
    const runId = ++runIdRef.current;
    // Settles once this run is listening or over, so callers can await the start.
    const settled = new Promise<void>((resolve) => {
      phaseWaitersRef.current.push(() => {
        const s = listenRef.current;
        if (s.phase === "starting" && s.runId === runId) return false;
        resolve();
        return true;
      });
    });
    sendListen({ type: "start", runId, mode: ref.current.vadConfig.enabled ? "vad" : "ptt" });
    await settled;
  }, [patch, sendListen]);

  /** Stops listening; answers whether the listen mode is off now (false: the stop failed). */
  const stopCapture = useCallback(
    (reset = true): Promise<boolean> =>
      new Promise<boolean>((resolve) => {
        stopWaitersRef.current.push(resolve);
        sendListen({ type: "stop", reset });
      }),
    [sendListen],
  );

  // --- Hold-to-Record presses

  const sendPress = useCallback(
    (event: PressEvent) => {
      const [next, effects] = pressStep(pressRef.current, event);
      pressRef.current = next;
      patch({
        pttPhase: next.phase === "holding" ? "holding" : next.phase === "grace" ? "grace_pending" : "idle",
        isProcessing: next.phase === "transcribing",
      });
      for (const effect of effects) runPressEffect(effect);
    },
    // runPressEffect only uses refs and stable callbacks
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [patch],
  );
  sendPressRef.current = sendPress;

  function runPressEffect(effect: PressEffect): void {
    switch (effect.kind) {
      case "startRecording": {
        const { pressId } = effect;
        ownedSessionsRef.current.add(pressId);
        patch({ recordingProgress: 0, error: "" });
        logListenPttDiagnostic("start-requested");
        appendStreamingDiagnostic("info", "Starting push-to-talk streaming STT session");
        void (async () => {
          let token: string;
          try {
            logListenPttDiagnostic("token-requested");
            token = await requireCurrentAccessToken();
            logListenPttDiagnostic("token-ready", { hasToken: true });
          } catch (error) {
            logListenPttDiagnostic("token-error", { message: messageOf(error) });
            const message = `Failed to get access token for PTT streaming: ${messageOf(error)}`;
            sendPress({ type: "pressFailed", pressId, message });
            return;
          }
          if (pressRef.current.phase === "idle" || pressRef.current.pressId !== pressId) return;
          try {
            logListenPttDiagnostic("invoke-start_system_audio_capture", { sessionId: pressId, captureMode: "ptt" });
            await audioCommands.startSystemAudioCapture({
              vadConfig: { ...ref.current.vadConfig, enabled: false },
              deviceId: deviceId(),
              streaming: { access_token: token, session_id: pressId, capture_mode: "ptt" },
            });
            logListenPttDiagnostic("start_system_audio_capture-ok", { sessionId: pressId });
          } catch (error) {
            logListenPttDiagnostic("start_system_audio_capture-error", { message: messageOf(error) });
            sendPress({ type: "pressFailed", pressId, message: `Failed to start recording: ${messageOf(error)}` });
          }
        })();
        return;
      }
      case "startGrace":
        clearGrace();
        graceTimerRef.current = setTimeout(() => {
          graceTimerRef.current = null;
          sendPress({ type: "graceElapsed", pressId: effect.pressId });
        }, PTT_GRACE_MS);
        return;
      case "cancelGrace":
        clearGrace();
        return;
      case "manualStop":
        logListenPttDiagnostic("manual-stop-requested");
        audioCommands.manualStopContinuous().then(
          () => logListenPttDiagnostic("manual_stop_continuous-ok"),
          (error: unknown) => {
            logListenPttDiagnostic("manual_stop_continuous-error", { message: messageOf(error) });
            const message = `Failed to manually stop: ${messageOf(error)}`;
            sendPress({ type: "pressFailed", pressId: effect.pressId, message });
          },
        );
        return;
      case "showError":
        patch({ error: effect.message });
        return;
    }
  }

  const startContinuousRecording = useCallback(async () => {
    if (pressRef.current.phase !== "idle") {
      console.warn("[PTT] Capture already active, ignoring duplicate start");
      logListenPttDiagnostic("start-skipped-already-recording");
      return;
    }
    sendPress({ type: "spaceDown", pressId: crypto.randomUUID() });
  }, [sendPress]);

  const manualStopAndSend = useCallback(async () => {
    if (ref.current.vadConfig.enabled) {
      console.warn("Not in continuous mode");
      return;
    }
    const press = pressRef.current;
    if (press.phase === "holding") sendPress({ type: "spaceUp" });
    if (pressRef.current.phase === "grace") sendPress({ type: "graceElapsed", pressId: pressRef.current.pressId });
  }, [sendPress]);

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
      patch({ recordingProgress: 0, isRecordingInContinuousMode: true });
      sendPress({ type: "recordingStarted" });
    });
    void on("continuous-recording-stopped", () => {
      logListenPttDiagnostic("continuous-recording-stopped");
      patch({ recordingProgress: 0, isRecordingInContinuousMode: false });
      sendPress({ type: "recordingStopped" });
    });
    void on("audio-encoding-error", (payload) => {
      const text = typeof payload === "string" ? payload : messageOf(payload);
      logListenPttDiagnostic("audio-encoding-error");
      appendStreamingDiagnostic("error", `Capture pipeline error: ${text}`);
      sendPress({ type: "cancel" });
      patch({
        error: `Failed to process audio: ${text}`,
        isProcessing: false,
        isAIProcessing: false,
        isRecordingInContinuousMode: false,
        pttPhase: "idle",
      });
    });
    void on("speech-start", () => {
      if (listenIsOn(listenRef.current)) patch({ hearing: true });
    });
    void on("speech-discarded", (payload) => {
      console.info("[Listen] speech discarded", payload);
      patch({ hearing: false });
    });
    return () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, [patch, sendPress]);

  const captureMode = state.vadConfig.enabled ? "vad" : "ptt";
  useVoiceSession({
    enabled: true,
    source: "system-audio",
    captureMode,
    isActive: () => listenIsOn(listenRef.current),
    // Only this run's own sessions: never the ask mode's microphone sessions, never an old run's.
    // (The shell's debug lines carry no session id.)
    shouldHandleSession: (sessionId) => sessionId === undefined || ownsSession(sessionId),
    onStreamStarted: ({ sessionId, captureMode: mode, startedAtMs }) => {
      logListenPttDiagnostic("stream_started", { sessionId });
      appendStreamingDiagnostic("info", `Stream started (${mode}) for session ${sessionId}`);
      resetTurn();
      patch((s) => ({
        firstAnswerStarter: null,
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
      sendPress({ type: "final", sessionId });
      patch({ hearing: false });
      const question = text.trim();
      if (!question) return;
      try {
        patch({ error: "" });
        // The starter of the stream shown, when this final is its own; a final of a segment that
        // another has already replaced on screen gets one from its own text.
        const ownTurn = !isStaleSessionEvent(sessionId, ref.current.streamSession.sessionId);
        const starter =
          ownTurn && turnHasStarterRef.current
            ? (ref.current.firstAnswerStarter ?? undefined)
            : showStarter(classifyInterviewQuestion(text), "final", ownTurn ? sessionId : undefined);
        void askQuestion({ text, sessionId, prefix: starter });
      } catch (error) {
        patch({ error: messageOf(error) || "Failed to process streaming transcript" });
      }
    },
    onStreamDebug: ({ level, message }) => {
      appendStreamingDiagnostic(level === "error" ? "error" : "info", message);
    },
    onStreamError: ({ sessionId, code, message }) => {
      logListenPttDiagnostic("stream_error", { sessionId, code });
      appendStreamingDiagnostic("error", `${code}: ${message}`);
      dispatchSession({ type: "stream_error", sessionId, code, message });
      sendPress({ type: "streamEnded", sessionId });
      patch({ error: `Streaming STT error: ${code}: ${message}` });
    },
    onStreamClosed: ({ sessionId, reason }) => {
      logListenPttDiagnostic("stream_closed", { sessionId });
      appendStreamingDiagnostic("info", `Stream closed (${sessionId}): ${reason || "unknown"}`);
      dispatchSession({ type: "stream_closed", sessionId, reason });
      sendPress({ type: "streamEnded", sessionId });
      patch({ hearing: false });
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
      await askQuestion({ text: question, prefix: starter, images });
    },
    [patch, showStarter, askQuestion],
  );

  const setVoiceError = useCallback((text: string) => patch({ error: text, isPopoverOpen: true }), [patch]);

  const startNewConversation = useCallback(async () => {
    generationRef.current++;
    cancelSaveTimer();
    // The finished turns are saved under their own conversation before it is replaced.
    void saveNow(ref.current.conversation);
    dropQuestions();
    await stopCapture(true);
    resetTurn();
    const fresh = initialState(ref.current.vadConfig, { useSystemPrompt: true, contextContent: "" });
    patch({ ...fresh, conversation: { ...emptyConversation(), id: generateConversationId("sysaudio") } });
  }, [patch, resetTurn, saveNow, dropQuestions, stopCapture]);

  const updateVadConfiguration = useCallback(
    async (config: VadConfig) => {
      const next = normalizeVadConfig(config);
      const before = ref.current.vadConfig;
      const switching = before.enabled !== next.enabled && listenIsOn(listenRef.current);
      if (switching) {
        // A listen run is in one mode: switching ends it (Auto Listen's capture, or a held
        // recording) and the new mode starts listening at once, so "on" always means heard.
        if (before.enabled) console.info("[VAD→PTT] Stopping active VAD capture before mode switch");
        if (!(await stopCapture(false))) return;
      }
      patch({ vadConfig: next, isRecordingInContinuousMode: false });
      try {
        await audioCommands.updateVadConfig(next);
        storeVadConfig(next); // kept only once the shell accepted it
      } catch (error) {
        console.error("Failed to update VAD config:", error);
      }
      if (switching) await startCapture();
    },
    [patch, stopCapture, startCapture],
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
  const setIsSystemAudioShortcutEnabled = useCallback((on: boolean) => setShortcutEnabled(on), []);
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
      sendPress({ type: "spaceDown", pressId: crypto.randomUUID() });
    };
    const up = (event: KeyboardEvent) => {
      if (event.key !== " " || pressRef.current.phase !== "holding" || isEditable(event.target)) return;
      event.preventDefault();
      logListenPttDiagnostic("space-keyup");
      sendPress({ type: "spaceUp" });
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [holdToRecordKeys, sendPress]);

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
    registerSystemAudioCallback(() => void (listenIsOn(listenRef.current) ? stopCapture() : startCapture()));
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
