import { describe, expect, it } from "vitest";
import type { Message } from "../db/types";
import {
  initialQuestionState,
  questionView,
  step,
  type QuestionEffect,
  type QuestionEvent,
  type QuestionState,
} from "./questionLifecycle";

// Event builders: request ids are "r1", "r2"...; a new chat draws "chat_<n>" for a request n.
const submit = (n: number, question = `Q${n}?`): QuestionEvent => ({
  type: "submit",
  requestId: `r${n}`,
  question,
  images: [],
  fallbackError: "An error occurred",
  screenshot: false,
  at: 1000 * n,
  newConversationId: `chat_${n}`,
});
const chunk = (n: number, text: string): QuestionEvent => ({ type: "chunk", requestId: `r${n}`, text });
const finished = (n: number, fullResponse: string, completed = true): QuestionEvent => ({
  type: "finished",
  requestId: `r${n}`,
  completed,
  fullResponse,
  at: 1000 * n + 500,
});
const failed = (n: number, message: string | null): QuestionEvent => ({ type: "failed", requestId: `r${n}`, message });
const saveFinished = (n: number, error: string | null = null): QuestionEvent => ({
  type: "saveFinished",
  requestId: `r${n}`,
  error,
});
const msg = (content: string): Message => ({ id: content, role: "user", content, timestamp: 1 });
const handOff = (id: string, ...contents: string[]): QuestionEvent => ({
  type: "handOff",
  id,
  messages: contents.map(msg),
});

/** Runs a sequence and describes the outcome: the phase, what is shown, the conversation and the effects. */
function run(events: QuestionEvent[], from: QuestionState = initialQuestionState) {
  let state = from;
  const effects: QuestionEffect[] = [];
  for (const event of events) {
    const [next, emitted] = step(state, event);
    state = next;
    effects.push(...emitted);
  }
  const view = questionView(state.question);
  return {
    state,
    phase: state.question.phase,
    response: view.response,
    error: view.error,
    conversation: state.conversation.id,
    history: state.conversation.history.map((m) => m.content),
    effects: effects
      .filter((e) => e.kind !== "answerGrew" && e.kind !== "focusInput")
      .map((e) => {
        if (e.kind === "turnDropped") return `dropped ${e.turn.question} (${e.reason})`;
        if (e.kind === "save")
          return `save ${e.turn.question} in ${e.turn.conversationId}: ${e.messages.map((m) => m.content).join("|")}`;
        if (e.kind === "start")
          return `start ${e.requestId} in ${e.turn.conversationId} after [${e.turn.history.map((m) => m.content).join("|")}]`;
        if (e.kind === "turnCompleted") return `completed ${e.turn.question}`;
        return `${e.kind} ${e.requestId}`;
      }),
  };
}

describe("question lifecycle", () => {
  it.each<[string, QuestionEvent[], Partial<ReturnType<typeof run>>]>([
    [
      "a question streams, finishes and is saved as one turn of a new conversation",
      [submit(1), chunk(1, "Hal"), chunk(1, "f."), finished(1, "Half.")],
      {
        phase: "done",
        response: "Half.",
        conversation: "chat_1",
        history: ["Q1?", "Half."],
        effects: ["start r1 in chat_1 after []", "save Q1? in chat_1: Q1?|Half.", "completed Q1?"],
      },
    ],
    [
      "a newer question supersedes the running one; the old one's chunks, result and failure change nothing",
      [
        submit(1),
        chunk(1, "old"),
        submit(2),
        chunk(1, "late"),
        finished(1, "old late"),
        failed(1, "boom"),
        chunk(2, "new"),
      ],
      {
        phase: "streaming",
        response: "new",
        error: null,
        conversation: null,
        effects: ["start r1 in chat_1 after []", "abort r1", "dropped Q1? (superseded)", "start r2 in chat_2 after []"],
      },
    ],
    [
      "cancel keeps what was shown, aborts, and nothing of it is saved or becomes history",
      [submit(1), chunk(1, "half an ans"), { type: "cancel" }, finished(1, "half an answer")],
      {
        phase: "cancelled",
        response: "half an ans",
        conversation: null,
        history: [],
        effects: ["start r1 in chat_1 after []", "abort r1", "dropped Q1? (cancelled)"],
      },
    ],
    [
      "an incomplete result is a cancellation: nothing saved",
      [submit(1), chunk(1, "par"), finished(1, "par", false)],
      { phase: "cancelled", history: [], effects: ["start r1 in chat_1 after []", "dropped Q1? (cancelled)"] },
    ],
    [
      "an empty completed answer is a failure in words, not a silent close",
      [submit(1), finished(1, "  ")],
      {
        phase: "failed",
        error: "No answer came back for this question. Press Enter to ask again.",
        effects: ["start r1 in chat_1 after []", "dropped Q1? (failed)"],
      },
    ],
    [
      "a failure shows its message, or the flow's fallback text when it has none",
      [submit(1), failed(1, null)],
      { phase: "failed", error: "An error occurred" },
    ],
    [
      "after a failure the same question can be sent again",
      [submit(1), failed(1, "Pellaro is temporarily unavailable."), submit(2, "Q1?"), finished(2, "Yes.")],
      { phase: "done", error: null, history: ["Q1?", "Yes."] },
    ],
    [
      "the second question goes to the first one's conversation with it as history, even while its save runs",
      [submit(1), finished(1, "A1."), submit(2), finished(2, "A2."), saveFinished(1), saveFinished(2)],
      {
        conversation: "chat_1",
        history: ["Q1?", "A1.", "Q2?", "A2."],
        effects: [
          "start r1 in chat_1 after []",
          "save Q1? in chat_1: Q1?|A1.",
          "completed Q1?",
          "start r2 in chat_1 after [Q1?|A1.]",
          "save Q2? in chat_1: Q1?|A1.|Q2?|A2.",
          "completed Q2?",
        ],
      },
    ],
    [
      "a New Chat that lands during the save stays: the save does not bring the old conversation back",
      [submit(1), finished(1, "A1."), { type: "newChat" }, saveFinished(1)],
      { phase: "idle", response: "", conversation: null, history: [] },
    ],
    [
      "a hand-off during the save stays, and the next question goes to the handed conversation",
      [submit(1), finished(1, "A1."), handOff("conv_other", "Old?", "Old."), saveFinished(1), submit(2)],
      {
        conversation: "conv_other",
        history: ["Old?", "Old."],
        effects: [
          "start r1 in chat_1 after []",
          "save Q1? in chat_1: Q1?|A1.",
          "completed Q1?",
          "start r2 in conv_other after [Old?|Old.]",
        ],
      },
    ],
    [
      "a hand-off while an answer streams stops it; it is neither shown nor saved under either conversation",
      [submit(1), chunk(1, "A"), handOff("conv_other", "Old?"), chunk(1, "B"), finished(1, "AB")],
      {
        phase: "idle",
        response: "",
        conversation: "conv_other",
        history: ["Old?"],
        effects: ["start r1 in chat_1 after []", "abort r1", "dropped Q1? (cancelled)"],
      },
    ],
    [
      "deleting the current conversation starts a new one",
      [handOff("conv_a", "Q?", "A."), { type: "conversationDeleted", id: "conv_a" }, submit(1)],
      { conversation: null, effects: ["start r1 in chat_1 after []"] },
    ],
    [
      "deleting the conversation a question is running in stops the question",
      [handOff("conv_a", "Q?"), submit(1), { type: "conversationDeleted", id: "conv_a" }, finished(1, "late")],
      {
        phase: "idle",
        conversation: null,
        effects: ["start r1 in conv_a after [Q?]", "abort r1", "dropped Q1? (cancelled)"],
      },
    ],
    [
      "deleting another conversation changes nothing",
      [handOff("conv_a", "Q?"), submit(1), { type: "conversationDeleted", id: "conv_b" }, chunk(1, "ok")],
      { phase: "streaming", response: "ok", conversation: "conv_a" },
    ],
    [
      "a failed save is shown; a later one of another request is not",
      [submit(1), finished(1, "A1."), saveFinished(1, "Failed to save conversation. Please try again.")],
      { phase: "done", error: "Failed to save conversation. Please try again." },
    ],
    [
      "a save error of a superseded turn is not shown over the new question",
      [submit(1), finished(1, "A1."), submit(2), saveFinished(1, "Failed to save conversation. Please try again.")],
      { phase: "sending", error: null },
    ],
    [
      "ask mode off ends the conversation but keeps what is shown",
      [submit(1), finished(1, "A1."), { type: "askModeOff" }],
      { phase: "done", response: "A1.", conversation: null, history: [] },
    ],
    [
      "reset while streaming stops it and clears the answer",
      [submit(1), chunk(1, "x"), { type: "reset" }],
      { phase: "idle", response: "", effects: ["start r1 in chat_1 after []", "abort r1", "dropped Q1? (cancelled)"] },
    ],
  ])("%s", (_name, events, expected) => {
    expect(run(events)).toMatchObject(expected);
  });

  it("digest status and attachment context belong to the current request only", () => {
    const digest = (n: number, status: string): QuestionEvent => ({ type: "digestStatus", requestId: `r${n}`, status });
    const context = (n: number): QuestionEvent => ({
      type: "attachmentContext",
      requestId: `r${n}`,
      digestMarkdown: `digest ${n}`,
    });
    const { state } = run([
      submit(1),
      submit(2),
      digest(1, "reading"),
      context(1),
      digest(2, "validating"),
      context(2),
    ]);
    expect(state).toMatchObject({ digestStatus: "validating", lastTurnAttachmentDigest: "digest 2" });
    expect(run([submit(1), digest(1, "reading"), { type: "cancel" }]).state.digestStatus).toBeNull();
  });
});
