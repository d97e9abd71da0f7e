// Keyword classifier for interview questions, the choice of a first-answer starter, and the
// stability rule that decides when a growing partial transcript may show its starter.
import {
  HIGH_CONFIDENCE_THRESHOLD,
  MEDIUM_CONFIDENCE_THRESHOLD,
  type QuestionCategory,
  type QuestionClassification,
} from "./categories";
import { starterBank, type StarterRow } from "./starterBank";

export interface PhraseRule {
  pattern: RegExp;
  category: QuestionCategory;
  score: number;
}

type RuleRow = [QuestionCategory, number, ...string[]];

// One row per category and score; every pattern of a row is its own rule, in list order.
const RULE_ROWS: RuleRow[] = [
  ["behavioral_conflict", 0.5, String.raw`\bconflict\b`, String.raw`\bdisagreem(ent|ed)\b`],
  ["behavioral_conflict", 0.6, String.raw`\bdifficult (relationship|coworker|colleague|team member|person)\b`],
  ["behavioral_conflict", 0.4, String.raw`\bclash(ed)?\b`],
  ["behavioral_conflict", 0.5, String.raw`\bhard to work with\b`],
  [
    "behavioral_failure",
    0.5,
    String.raw`\bfail(ed|ure)?\b`,
    String.raw`\bmistake\b`,
    String.raw`\bdidn.t go (as planned|well)\b`,
  ],
  [
    "behavioral_failure",
    0.4,
    String.raw`\bwhat.* (learn|learned) from\b`,
    String.raw`\bsetback\b`,
    String.raw`\bwent wrong\b`,
  ],
  [
    "behavioral_leadership",
    0.6,
    String.raw`\blead (a team|others|people|a project|a group)\b`,
    String.raw`\bled (a team|others|people|a project|a group)\b`,
  ],
  [
    "behavioral_leadership",
    0.55,
    String.raw`\btook (initiative|ownership|charge)\b`,
    String.raw`\bmotivat(e|ed|ing) (others|a team|your team)\b`,
  ],
  ["behavioral_leadership", 0.5, String.raw`\binfluenc(e|ed|ing) (without|others)\b`],
  ["behavioral_leadership", 0.4, String.raw`\bmentor(ed|ing)?\b`],
  ["behavioral_leadership", 0.35, String.raw`\bstep(ped)? up\b`],
  ["behavioral_ambiguity", 0.75, String.raw`\bambig(uous|uity)\b`],
  [
    "behavioral_ambiguity",
    0.6,
    String.raw`\bunclear (requirements|direction|goals|expectations)\b`,
    String.raw`\bincomplete (information|data|requirements)\b`,
  ],
  ["behavioral_ambiguity", 0.55, String.raw`\bno clear (direction|guidance|requirements)\b`],
  ["behavioral_ambiguity", 0.5, String.raw`\bwithout (clear|enough) (information|direction|guidance)\b`],
  ["behavioral_pressure", 0.75, String.raw`\bunder pressure\b`],
  ["behavioral_pressure", 0.65, String.raw`\btight deadline\b`],
  ["behavioral_pressure", 0.55, String.raw`\bhigh.?stakes\b`],
  ["behavioral_pressure", 0.4, String.raw`\bstress(ful|ed)?\b`],
  ["behavioral_pressure", 0.5, String.raw`\bcrunch (time|mode)\b`],
  ["behavioral_pressure", 0.35, String.raw`\boverwhelm(ed|ing)?\b`],
  ["resume_project", 0.5, String.raw`\bwalk (me|us) through\b`],
  ["resume_project", 0.55, String.raw`\btell (me|us) about (your|a) (experience|role|project|work)\b`],
  ["resume_project", 0.65, String.raw`\bproject you.re proud of\b`],
  ["resume_project", 0.45, String.raw`\bprevious (role|job|company|position)\b`],
  ["resume_project", 0.5, String.raw`\bwhat did you work on\b`],
  ["resume_project", 0.35, String.raw`\byour (background|experience|resume)\b`],
  ["product_sense", 0.55, String.raw`\bhow would you (improve|design|build|change)\b`],
  [
    "product_sense",
    0.6,
    String.raw`\bdesign (a|the|this) (feature|product|app|system)\b`,
    String.raw`\bproduct (sense|thinking|strategy|roadmap)\b`,
  ],
  ["product_sense", 0.55, String.raw`\bmetrics (would you|to measure|for success)\b`],
  ["product_sense", 0.4, String.raw`\buser (research|needs|pain points|problem)\b`],
  ["product_sense", 0.35, String.raw`\bprioritiz(e|ation)\b`],
  ["motivation", 0.65, String.raw`\bwhy (do you want|are you (interested|applying|leaving))\b`],
  ["motivation", 0.75, String.raw`\bwhat motivates you\b`],
  ["motivation", 0.6, String.raw`\bwhy (this|our) (company|role|team|position)\b`],
  ["motivation", 0.4, String.raw`\bpassion(ate)? about\b`],
  ["motivation", 0.45, String.raw`\bdrives you\b`],
  ["motivation", 0.35, String.raw`\bcareer (goals|aspirations|path)\b`],
  ["salary", 0.8, String.raw`\bsalary (expectations|requirements|range)\b`],
  ["salary", 0.6, String.raw`\bcompensation\b`],
  ["salary", 0.8, String.raw`\bcurrent salary\b`],
  ["salary", 0.7, String.raw`\bpay (range|expectations|requirements)\b`],
  ["salary", 0.75, String.raw`\bhow much (are you|do you) (making|earn|expect)\b`],
  ["closing_questions", 0.8, String.raw`\bdo you have (any )?questions\b`],
  [
    "closing_questions",
    0.75,
    String.raw`\banything you.d like to ask\b`,
    String.raw`\bquestions for (us|the team|me)\b`,
    String.raw`\bquestions do you have for (us|the team|me)\b`,
  ],
  ["closing_questions", 0.7, String.raw`\bany (final )?questions\b`],
];

export const PHRASE_RULES: readonly PhraseRule[] = RULE_ROWS.flatMap(([category, score, ...patterns]) =>
  patterns.map((source) => ({ pattern: new RegExp(source, "i"), category, score })),
);

const UNKNOWN = (confidence = 0): QuestionClassification => ({ category: "unknown", confidence });

export function classifyInterviewQuestion(transcript: string): QuestionClassification {
  const text = transcript.trim().toLowerCase();
  if (text === "") return UNKNOWN();
  // A Map keeps the order in which each category's first matching rule was met.
  const totals = new Map<QuestionCategory, number>();
  for (const rule of PHRASE_RULES) {
    if (!rule.pattern.test(text)) continue;
    totals.set(rule.category, Math.min(1, (totals.get(rule.category) ?? 0) + rule.score));
  }
  let best: QuestionClassification | null = null;
  for (const [category, total] of totals) {
    if (!best || total > best.confidence) best = { category, confidence: total };
  }
  if (!best) return UNKNOWN();
  if (best.confidence < MEDIUM_CONFIDENCE_THRESHOLD) return UNKNOWN(best.confidence);
  return best;
}

const firstRow = (bank: readonly StarterRow[], category: QuestionCategory) => bank.find((r) => r.category === category);

export function selectFirstAnswerStarter(
  result: QuestionClassification,
  bank: readonly StarterRow[] = starterBank,
): string | undefined {
  if (result.category === "unknown" || result.confidence < MEDIUM_CONFIDENCE_THRESHOLD) return undefined;
  if (result.confidence >= HIGH_CONFIDENCE_THRESHOLD) {
    const row = firstRow(bank, result.category);
    if (row) return row.first_answer_starter;
  }
  return firstRow(bank, "generic")?.first_answer_starter;
}

export interface PartialQuestionClassifierState {
  previousCategory: QuestionCategory | null;
  previousConfidence: number | null;
  stableCount: number;
}

export function createInitialPartialQuestionClassifierState(): PartialQuestionClassifierState {
  return { previousCategory: null, previousConfidence: null, stableCount: 0 };
}

export interface PartialQuestionEvaluation {
  classification: QuestionClassification;
  nextState: PartialQuestionClassifierState;
  stable: boolean;
}

const isHigh = (category: QuestionCategory | null, confidence: number | null) =>
  category !== null && category !== "unknown" && confidence !== null && confidence >= HIGH_CONFIDENCE_THRESHOLD;

/** Stable on the second consecutive partial classified into the same category with high confidence. */
export function evaluatePartialQuestion(
  transcript: string,
  state: PartialQuestionClassifierState,
  classify: (text: string) => QuestionClassification = classifyInterviewQuestion,
): PartialQuestionEvaluation {
  const classification = classify(transcript);
  const { category, confidence } = classification;
  if (!isHigh(category, confidence)) {
    return {
      classification,
      stable: false,
      nextState: { previousCategory: category, previousConfidence: confidence, stableCount: 0 },
    };
  }
  const continues = state.previousCategory === category && isHigh(state.previousCategory, state.previousConfidence);
  const stableCount = continues ? state.stableCount + 1 : 1;
  return {
    classification,
    stable: stableCount >= 2,
    nextState: { previousCategory: category, previousConfidence: confidence, stableCount },
  };
}
