import { describe, expect, it } from "vitest";
import {
  PHRASE_RULES,
  classifyInterviewQuestion,
  createInitialPartialQuestionClassifierState,
  evaluatePartialQuestion,
  selectFirstAnswerStarter,
} from "./questionClassifier";
import { parseStarterBank, starterBank } from "./starterBank";

const GENERIC = "Let me share a perspective on that.";

describe("classifyInterviewQuestion and selectFirstAnswerStarter", () => {
  it.each([
    ["Tell me about a time you had a conflict with a difficult coworker", "behavioral_conflict", 1, "bc-001"],
    ["What are your salary expectations?", "salary", 0.8, "sa-001"],
    ["Tell me about a mistake", "behavioral_failure", 0.5, "generic"],
    ["Have you mentored anyone?", "unknown", 0.4, null],
    ["Why this company and what motivates you", "motivation", 1, "mo-001"],
    ["The launch didn’t go well", "behavioral_failure", 0.5, "generic"],
    // conflict (0.5) and failure (0.5) tie: the category met first in the list wins
    ["a conflict that was a mistake", "behavioral_conflict", 0.5, "generic"],
    ["   ", "unknown", 0, null],
    ["the weather is nice", "unknown", 0, null],
  ])("%s", (text, category, confidence, starter) => {
    const result = classifyInterviewQuestion(text);
    expect(result.category).toBe(category);
    expect(result.confidence).toBeCloseTo(confidence, 6);
    const expected =
      starter === null
        ? undefined
        : starter === "generic"
          ? GENERIC
          : starterBank.find((r) => r.id === starter)!.first_answer_starter;
    expect(selectFirstAnswerStarter(result)).toBe(expected);
  });

  it("has 57 rules and a bank of 20 rows", () => {
    expect(PHRASE_RULES).toHaveLength(57);
    expect(starterBank).toHaveLength(20);
  });

  it("falls back to the generic row for a high category without a row, and to nothing without one", () => {
    const bank = starterBank.filter((r) => r.category !== "salary");
    expect(selectFirstAnswerStarter({ category: "salary", confidence: 0.9 }, bank)).toBe(GENERIC);
    expect(selectFirstAnswerStarter({ category: "motivation", confidence: 0.6 }, [])).toBeUndefined();
  });
});

describe("evaluatePartialQuestion", () => {
  const run = (texts: string[]) => {
    let state = createInitialPartialQuestionClassifierState();
    return texts.map((text) => {
      const result = evaluatePartialQuestion(text, state);
      state = result.nextState;
      return [result.stable, state.stableCount];
    });
  };

  it.each([
    [
      ["what motivates", "what motivates you", "what motivates you to"],
      [
        [false, 0],
        [false, 1],
        [true, 2],
      ],
    ],
    // a lower classification in between restarts the count
    [
      ["what motivates you", "what", "what motivates you", "what motivates you?"],
      [
        [false, 1],
        [false, 0],
        [false, 1],
        [true, 2],
      ],
    ],
    // another high category starts its own count
    [
      ["what motivates you", "what are your salary expectations"],
      [
        [false, 1],
        [false, 1],
      ],
    ],
  ])("%j", (texts, expected) => {
    expect(run(texts)).toEqual(expected);
  });
});

describe("parseStarterBank", () => {
  it.each([
    ['\n{"id":"x","category":"salary","starter_style":"s","first_answer_starter":"a"}\n{"id":1}', 3],
    ['{"id":"x","category":"nope","starter_style":"s","first_answer_starter":"a"}', 1],
    ["not json", 1],
  ])("throws with the line number of the bad row", (text, line) => {
    expect(() => parseStarterBank(text)).toThrow(`[question-classifier] Invalid starter bank row at line ${line}`);
  });
});
