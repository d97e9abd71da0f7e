// One question's lifecycle, shared by the bar's flow and the dashboard conversation page's flow.
// The reducer is pure: it takes the state and one event and gives the next state and the effects
// to run as data. The hooks run the effects (the pipeline, the save, the focus) and feed their
// answers back as events carrying the request id that asked; an answer of any other request
// changes nothing. Every pair of (phase, event) is decided in `step` below.
import { copy } from "../copy/copy";
import { buildConversationTurn } from "../db/turns";
import type { Message } from "../db/types";

export interface QuestionTurn {
  question: string;
  images: string[];
  /** the conversation the question belongs to (a new chat id when none was current) */
  conversationId: string;
  /** that conversation's messages before this question: the history sent and the base of the save */
  history: Message[];
  /** the conversation epoch the question was asked in; a new chat, hand-off or deletion moves it on */
  epoch: number;
  /** shown when a failure carries no message */
  fallbackError: string;
  screenshot: boolean;
  /** when the question was asked (the page's message times derive from it) */
  at: number;
}

export type QuestionPhase =
  | { phase: "idle" }
  | { phase: "sending"; requestId: string; turn: QuestionTurn }
  | { phase: "streaming"; requestId: string; turn: QuestionTurn; answer: string }
  | { phase: "done"; requestId: string; turn: QuestionTurn; answer: string; saveError: string | null }
  | { phase: "failed"; requestId: string; turn: QuestionTurn; answer: string; error: string }
  | { phase: "cancelled"; requestId: string; turn: QuestionTurn; answer: string };

/** The conversation the next question goes to: none (a new id per request until a save) or a stored one. */
export interface ConversationSlot {
  id: string | null;
  history: Message[];
  epoch: number;
}

export interface QuestionState {
  question: QuestionPhase;
  conversation: ConversationSlot;
  digestStatus: string | null;
  lastTurnImages: string[];
  lastTurnAttachmentDigest: string | null;
}

export type DropReason = "cancelled" | "superseded" | "failed";

export type QuestionEvent =
  | {
      type: "submit";
      requestId: string;
      question: string;
      images: string[];
      fallbackError: string;
      screenshot: boolean;
      at: number;
      /** used when no conversation is current */
      newConversationId: string;
      /** the page's own conversation (dashboard); the bar uses its current conversation */
      conversation?: { id: string; history: Message[] };
    }
  | { type: "chunk"; requestId: string; text: string }
  | { type: "digestStatus"; requestId: string; status: string }
  | { type: "attachmentContext"; requestId: string; digestMarkdown: string }
  | { type: "finished"; requestId: string; completed: boolean; fullResponse: string; at: number }
  | { type: "failed"; requestId: string; message: string | null }
  | { type: "cancel" }
  | { type: "reset" }
  | { type: "newChat" }
  | { type: "handOff"; id: string; messages: Message[] }
  | { type: "conversationDeleted"; id: string }
  | { type: "askModeOff" }
  /** the save of a finished turn answered; `error` is the text to show, none when saved or only logged */
  | { type: "saveFinished"; requestId: string; error: string | null };

export type QuestionEffect =
  | { kind: "start"; requestId: string; turn: QuestionTurn }
  | { kind: "abort"; requestId: string }
  /** `messages`: the conversation's messages with this turn appended, as the bar now holds them */
  | { kind: "save"; requestId: string; turn: QuestionTurn; answer: string; messages: Message[]; at: number }
  | { kind: "answerGrew"; turn: QuestionTurn; answer: string }
  | { kind: "turnDropped"; turn: QuestionTurn; reason: DropReason }
  | { kind: "turnCompleted"; turn: QuestionTurn }
  | { kind: "focusInput" };

export const initialQuestionState: QuestionState = {
  question: { phase: "idle" },
  conversation: { id: null, history: [], epoch: 0 },
  digestStatus: null,
  lastTurnImages: [],
  lastTurnAttachmentDigest: null,
};

type Running = Extract<QuestionPhase, { phase: "sending" | "streaming" }>;

export const isRunning = (q: QuestionPhase): q is Running => q.phase === "sending" || q.phase === "streaming";

/** The request whose answers may still change the state. */
const currentRequest = (q: QuestionPhase): string | null => (q.phase === "idle" ? null : q.requestId);

const answerOf = (q: QuestionPhase): string => (q.phase === "streaming" ? q.answer : "");

/** Stops the running request, if any: its abort and, for the page, its unfinished turn taken off. */
function stopRunning(q: QuestionPhase, reason: DropReason): QuestionEffect[] {
  if (!isRunning(q)) return [];
  return [
    { kind: "abort", requestId: q.requestId },
    { kind: "turnDropped", turn: q.turn, reason },
  ];
}

/** A new conversation slot: whatever was in flight for the old one may no longer write to it. */
const nextSlot = (slot: ConversationSlot, id: string | null, history: Message[]): ConversationSlot => ({
  id,
  history,
  epoch: slot.epoch + 1,
});

/** Nothing current: no question, no conversation, no last turn. */
function startNewConversation(state: QuestionState): [QuestionState, QuestionEffect[]] {
  return [
    {
      ...state,
      question: { phase: "idle" },
      conversation: nextSlot(state.conversation, null, []),
      digestStatus: null,
      lastTurnImages: [],
      lastTurnAttachmentDigest: null,
    },
    stopRunning(state.question, "cancelled"),
  ];
}

export function step(state: QuestionState, event: QuestionEvent): [QuestionState, QuestionEffect[]] {
  const q = state.question;
  switch (event.type) {
    case "submit": {
      // A new question always supersedes the previous one, whatever its phase.
      const effects = stopRunning(q, "superseded");
      const turn: QuestionTurn = {
        question: event.question,
        images: event.images,
        conversationId: event.conversation?.id ?? state.conversation.id ?? event.newConversationId,
        history: event.conversation?.history ?? state.conversation.history,
        epoch: state.conversation.epoch,
        fallbackError: event.fallbackError,
        screenshot: event.screenshot,
        at: event.at,
      };
      effects.push({ kind: "start", requestId: event.requestId, turn });
      return [
        {
          ...state,
          question: { phase: "sending", requestId: event.requestId, turn },
          digestStatus: null,
          lastTurnImages: event.images,
          lastTurnAttachmentDigest: null,
        },
        effects,
      ];
    }
    case "chunk": {
      if (!isRunning(q) || q.requestId !== event.requestId) return [state, []];
      const answer = answerOf(q) + event.text;
      return [
        { ...state, question: { ...q, phase: "streaming", answer } },
        [{ kind: "answerGrew", turn: q.turn, answer }],
      ];
    }
    case "digestStatus":
      if (!isRunning(q) || q.requestId !== event.requestId) return [state, []];
      return [{ ...state, digestStatus: event.status }, []];
    case "attachmentContext":
      if (!isRunning(q) || q.requestId !== event.requestId) return [state, []];
      return [{ ...state, lastTurnAttachmentDigest: event.digestMarkdown }, []];
    case "finished": {
      if (!isRunning(q) || q.requestId !== event.requestId) return [state, []];
      const base = { requestId: q.requestId, turn: q.turn };
      if (!event.completed) {
        // the pipeline stopped without an answer: nothing is saved and the input stays
        return [
          { ...state, question: { ...base, phase: "cancelled", answer: answerOf(q) }, digestStatus: null },
          [{ kind: "turnDropped", turn: q.turn, reason: "cancelled" }, { kind: "focusInput" }],
        ];
      }
      if (!event.fullResponse.trim()) {
        // an empty answer is a failure the user is told about, not a drawer that closes silently
        return [
          {
            ...state,
            question: { ...base, phase: "failed", answer: "", error: copy.errors.emptyAnswer },
            digestStatus: null,
          },
          [{ kind: "turnDropped", turn: q.turn, reason: "failed" }, { kind: "focusInput" }],
        ];
      }
      // The turn joins its conversation now, not when the save answers: a question asked while
      // the save runs is sent with it as history and goes to the same conversation.
      const messages = [...q.turn.history, ...buildConversationTurn(q.turn.question, event.fullResponse, event.at)];
      return [
        {
          ...state,
          question: { ...base, phase: "done", answer: event.fullResponse, saveError: null },
          conversation: { ...state.conversation, id: q.turn.conversationId, history: messages },
          digestStatus: null,
        },
        [
          { kind: "focusInput" },
          { kind: "save", requestId: q.requestId, turn: q.turn, answer: event.fullResponse, messages, at: event.at },
          { kind: "turnCompleted", turn: q.turn },
        ],
      ];
    }
    case "failed": {
      if (!isRunning(q) || q.requestId !== event.requestId) return [state, []];
      const error = event.message || q.turn.fallbackError;
      return [
        {
          ...state,
          question: { phase: "failed", requestId: q.requestId, turn: q.turn, answer: answerOf(q), error },
          digestStatus: null,
        },
        // the field was disabled while the question ran: it takes the focus back so that Enter
        // on the same text sends it again
        [{ kind: "turnDropped", turn: q.turn, reason: "failed" }, { kind: "focusInput" }],
      ];
    }
    case "cancel": {
      if (!isRunning(q)) return [{ ...state, digestStatus: null }, []];
      return [
        {
          ...state,
          question: { phase: "cancelled", requestId: q.requestId, turn: q.turn, answer: answerOf(q) },
          digestStatus: null,
        },
        [...stopRunning(q, "cancelled"), { kind: "focusInput" }],
      ];
    }
    case "reset":
      return [{ ...state, question: { phase: "idle" }, digestStatus: null }, stopRunning(q, "cancelled")];
    case "newChat":
      return startNewConversation(state);
    case "handOff":
      // the running answer belongs to the conversation left behind: it is stopped, not shown here
      return [
        {
          ...state,
          question: { phase: "idle" },
          conversation: nextSlot(state.conversation, event.id, event.messages),
          digestStatus: null,
        },
        stopRunning(q, "cancelled"),
      ];
    case "conversationDeleted": {
      const running = isRunning(q) && q.turn.conversationId === event.id;
      if (state.conversation.id !== event.id && !running) return [state, []];
      return startNewConversation(state);
    }
    case "askModeOff":
      // ends the conversation but keeps what is shown
      return [{ ...state, conversation: nextSlot(state.conversation, null, []) }, []];
    case "saveFinished":
      // The save only reports: the conversation moved on when the turn finished, and a new chat,
      // hand-off or deletion since then is not undone by it.
      if (q.phase !== "done" || q.requestId !== event.requestId || !event.error) return [state, []];
      return [{ ...state, question: { ...q, saveError: event.error } }, []];
  }
}

/** What the views read from the lifecycle. */
export function questionView(q: QuestionPhase) {
  return {
    isLoading: isRunning(q),
    response: q.phase === "idle" ? "" : q.phase === "sending" ? "" : q.answer,
    /** what was asked, typed or heard: the field is emptied once it is answered */
    question: q.phase === "idle" ? "" : q.turn.question,
    error: q.phase === "failed" ? q.error : q.phase === "done" ? q.saveError : null,
    currentRequestId: currentRequest(q),
  };
}
