export const QUESTION_CATEGORIES = [
  "behavioral_conflict",
  "behavioral_failure",
  "behavioral_leadership",
  "behavioral_ambiguity",
  "behavioral_pressure",
  "resume_project",
  "product_sense",
  "motivation",
  "salary",
  "closing_questions",
  "generic",
  "unknown",
] as const;

export type QuestionCategory = (typeof QUESTION_CATEGORIES)[number];

export function isQuestionCategory(value: unknown): value is QuestionCategory {
  return typeof value === "string" && (QUESTION_CATEGORIES as readonly string[]).includes(value);
}

export interface QuestionClassification {
  category: QuestionCategory;
  confidence: number;
}

export const HIGH_CONFIDENCE_THRESHOLD = 0.75;
export const MEDIUM_CONFIDENCE_THRESHOLD = 0.5;
