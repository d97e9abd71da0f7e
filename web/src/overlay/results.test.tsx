import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Message } from "../db/types";
import { ResultsSection, type ResultsSectionProps } from "./ResultsSection";
import type { LocalAnswerPipelineState } from "./types";

const idle: LocalAnswerPipelineState = {
  mode: "fast-deep",
  fastLaneStatus: "idle",
  deepLaneStatus: "idle",
  fastLaneText: "",
  deepLaneText: "",
};
const answered: LocalAnswerPipelineState = {
  ...idle,
  fastLaneStatus: "done",
  deepLaneStatus: "done",
  fastLaneText: "Quick take.",
  deepLaneText: "The longer answer.",
};

function props(over: Partial<ResultsSectionProps> = {}): ResultsSectionProps {
  return {
    lastTranscription: "",
    lastAIResponse: "",
    isAIProcessing: false,
    conversation: null,
    conversationMode: false,
    setConversationMode: () => undefined,
    firstAnswerStarter: null,
    localAnswerPipeline: idle,
    streamSession: null,
    lastTurnImages: [],
    lastTurnAttachmentDigest: null,
    ...over,
  };
}

const labels = () =>
  Array.from(document.querySelectorAll(".pellaro-result-block > .pellaro-label")).map((l) => l.textContent);
const laneTitles = () =>
  Array.from(document.querySelectorAll(".pellaro-lane-block > .pellaro-label > span:first-child")).map(
    (l) => l.textContent,
  );

// The first render loads the UI kit and the Markdown stack: slow on a busy machine.
describe("listen results", { timeout: 30_000 }, () => {
  it.each<[string, Partial<ResultsSectionProps>, string[], string | null]>([
    [
      "a question still being heard: no answer block yet",
      { streamSession: { partialTranscripts: [{ text: "what motiv" }] } },
      ["system streaming"],
      null,
    ],
    [
      "the answer being generated: its placeholder",
      { lastTranscription: "Why us?", isAIProcessing: true },
      ["System", "AssistantStreaming"],
      "GENERATING RESPONSE...",
    ],
  ])("%s", (_name, over, shown, placeholder) => {
    render(<ResultsSection {...props(over)} />);
    expect(labels()).toEqual(shown);
    expect(document.querySelector(".pellaro-placeholder")?.textContent ?? null).toBe(placeholder);
  });

  it("keeps an earlier answer in its lanes while the next question is heard, until the next answer begins", () => {
    const earlier = props({
      lastTranscription: "Why us?",
      lastAIResponse: "Quick take.The longer answer.",
      localAnswerPipeline: answered,
    });
    const { rerender } = render(<ResultsSection {...earlier} />);
    expect(laneTitles()).toEqual(["FAST LANE", "DEEP LANE"]);
    // a new recording starts: the lane state is reset for its answer, the earlier answer stays
    rerender(
      <ResultsSection
        {...earlier}
        localAnswerPipeline={idle}
        streamSession={{ partialTranscripts: [{ text: "tell me" }] }}
      />,
    );
    expect(laneTitles()).toEqual(["FAST LANE", "DEEP LANE"]);
    expect(screen.getByText("Quick take.")).toBeInTheDocument();
    // the next answer begins: the earlier one goes
    rerender(<ResultsSection {...earlier} lastAIResponse="" isAIProcessing localAnswerPipeline={idle} />);
    expect(laneTitles()).toEqual([]);
    expect(screen.queryByText("Quick take.")).toBeNull();
    expect(screen.getByText("GENERATING RESPONSE...")).toBeInTheDocument();
  });

  it("lists the previous turns newest first, each question above its answer", () => {
    const m = (id: string, role: Message["role"], content: string): Message => ({ id, role, content, timestamp: 1 });
    const conversation = {
      messages: [m("1", "user", "Q1"), m("2", "assistant", "A1"), m("3", "user", "Q2"), m("4", "assistant", "A2")],
    };
    render(<ResultsSection {...props({ conversation, conversationMode: true, lastAIResponse: "x" })} />);
    const items = Array.from(document.querySelectorAll(".pellaro-previous > li")).map((li) => li.textContent);
    expect(items).toEqual(["SystemQ2", "AIA2", "SystemQ1", "AIA1"]);
  });
});
