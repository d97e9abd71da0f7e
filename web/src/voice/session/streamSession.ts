// The listen mode's record of one transcription stream, and the reducer that applies the
// session's events to it. Events of another session never touch the record.

export type StreamStatus = "idle" | "streaming" | "error" | "closed";
export type CaptureMode = "vad" | "ptt";
export type ClassificationSource = "partial" | "final";

export interface PartialTranscript {
  text: string;
  offsetMs?: number;
}

export interface StreamSessionState {
  sessionId: string | null;
  status: StreamStatus;
  captureMode: CaptureMode | null;
  startedAtMs: number | null;
  audioReady: boolean;
  partialTranscripts: PartialTranscript[];
  finalTranscript: string | null;
  finalDurationMs: number | null;
  /** A question category of the classifier; kept as text so this record does not depend on it. */
  classifiedCategory: string | null;
  confidence: number | null;
  classificationSource: ClassificationSource | null;
  starterText: string | null;
  starterId: string | null;
  answerText: string;
  answerDone: boolean;
  error: { code: string; message: string } | null;
  closeReason: string | null;
}

export const initialStreamSessionState: StreamSessionState = Object.freeze({
  sessionId: null,
  status: "idle",
  captureMode: null,
  startedAtMs: null,
  audioReady: false,
  partialTranscripts: [],
  finalTranscript: null,
  finalDurationMs: null,
  classifiedCategory: null,
  confidence: null,
  classificationSource: null,
  starterText: null,
  starterId: null,
  answerText: "",
  answerDone: false,
  error: null,
  closeReason: null,
}) as StreamSessionState;

export type StreamSessionAction =
  | { type: "stream_started"; sessionId: string; captureMode: CaptureMode; startedAtMs: number }
  | { type: "audio_stream_ready"; sessionId: string }
  | { type: "stt_partial"; sessionId: string; text: string; offsetMs?: number }
  | { type: "stt_final"; sessionId: string; text: string; durationMs?: number }
  | {
      type: "question_classified";
      sessionId: string;
      category: string;
      confidence: number;
      source: ClassificationSource;
    }
  | { type: "first_answer_starter"; sessionId: string; text: string; starterId?: string }
  | { type: "answer_delta"; sessionId: string; text: string }
  | { type: "answer_done"; sessionId: string }
  | { type: "stream_error"; sessionId?: string; code: string; message: string }
  | { type: "stream_closed"; sessionId: string; reason?: string };

/** True when an event's session is not the one the state belongs to. */
export function isStaleSessionEvent(
  eventSessionId: string | null | undefined,
  currentSessionId: string | null,
): boolean {
  return (eventSessionId ?? null) !== currentSessionId;
}

export function streamSessionReducer(state: StreamSessionState, action: StreamSessionAction): StreamSessionState {
  if (action.type === "stream_started") {
    return {
      ...initialStreamSessionState,
      partialTranscripts: [],
      sessionId: action.sessionId,
      captureMode: action.captureMode,
      startedAtMs: action.startedAtMs,
      status: "streaming",
    };
  }
  if (action.type === "stream_error") {
    // Without an id the error can only belong to a session that has not reported its id yet.
    const applies = action.sessionId === undefined ? state.sessionId === null : action.sessionId === state.sessionId;
    if (!applies) return state;
    return { ...state, status: "error", error: { code: action.code, message: action.message } };
  }
  if (isStaleSessionEvent(action.sessionId, state.sessionId)) return state;
  switch (action.type) {
    case "audio_stream_ready":
      return { ...state, audioReady: true };
    case "stt_partial": {
      const partial: PartialTranscript =
        action.offsetMs === undefined ? { text: action.text } : { text: action.text, offsetMs: action.offsetMs };
      return { ...state, partialTranscripts: [...state.partialTranscripts, partial] };
    }
    case "stt_final":
      return { ...state, finalTranscript: action.text, finalDurationMs: action.durationMs ?? null };
    case "question_classified":
      return {
        ...state,
        classifiedCategory: action.category,
        confidence: action.confidence,
        classificationSource: action.source,
      };
    case "first_answer_starter":
      return { ...state, starterText: action.text, starterId: action.starterId ?? null };
    case "answer_delta":
      return { ...state, answerText: state.answerText + action.text };
    case "answer_done":
      return { ...state, answerDone: true };
    case "stream_closed":
      return { ...state, status: "closed", closeReason: action.reason ?? null };
  }
}
