// Texts and configuration of the local two-lane answer: a short fast lane first, then a deep
// lane that continues it with the user's full reference documents.
import { DEFAULT_USER_SCOPE_ID } from "../settings/prompts";
import type { AnswerPipelineMode } from "../settings/pipeline";
import type { ContextReferenceStore } from "../references/referenceStore";
import { buildFullLocalReferenceContextSuffix, buildTopLocalReferenceContextSuffix } from "./requestContext";

export const FAST_LANE_REFERENCE_LIMIT = 5;
export const DEEP_LANE_RESPONSE_PROFILE = "local-deep-lane";

export function buildLocalFastLanePrompt(basePrompt: string, starter?: string): string {
  const lines = [
    "Local Fast Lane instructions:",
    "- Produce the first quick part of the answer only.",
    '- Answer as the interviewee using "I".',
    "- Use only the context and history already supplied in this request.",
    "- Do not invent companies, dates, tools, projects, achievements, or metrics.",
    "- If specific evidence is missing, keep the answer general and safe.",
    "- Keep it to 1-3 concise sentences.",
  ];
  let text = `${basePrompt}\n\n${lines.map((l) => `${l}\n`).join("")}`;
  if (starter) text += `- Starter direction: ${starter}`;
  return text;
}

export function buildLocalDeepLanePrompt(basePrompt: string, fastShown: boolean): string {
  const sentence = fastShown
    ? "The Fast Lane answer has already been streamed to the user. Your output will be appended directly after it, so expound on it without restarting, repeating, or paraphrasing it."
    : "No Fast Lane answer was shown. Produce the complete deeper answer directly.";
  return (
    `${basePrompt}\n\nLocal Deep Lane instructions:\n- ${sentence}\n` +
    "- Use extra specifics, examples, constraints, or evidence from local context.\n" +
    "- If local context does not add useful evidence, add one short non-redundant clarification instead of padding."
  );
}

export function buildLocalDeepLaneUserMessage(question: string, fastText: string): string {
  const fast = fastText.trim();
  if (!fast) return question;
  return (
    `Original interview question:\n${question}\n\nFast Lane answer already shown:\n${fast}\n\n` +
    "Deep Lane task: expound on the Fast Lane answer with only new, non-redundant context. Your output will be appended directly after the Fast Lane text, so do not repeat it or restart the answer."
  );
}

export function buildLocalDeepLaneContinuationSuffix(fastText: string): string {
  const fast = fastText.trim();
  if (!fast) return "";
  return (
    `\n\nFast Lane answer already shown to the user:\n${fast}\n\n` +
    'Deep Lane output will be appended directly after the Fast Lane text. Expound on it only. Do not restate, paraphrase, summarize, or replace the Fast Lane text. Start with new supporting detail, such as "To expand on that," only if useful. Add non-redundant specifics from the full local reference context, or add a concise note if no stronger evidence exists.'
  );
}

export interface LocalAnswerLaneConfig {
  mode: AnswerPipelineMode;
  fastLanePrompt: string;
  buildFastLaneEnrichmentSuffix: () => Promise<string>;
  buildDeepLanePrompt: (fastText: string, fastShown: boolean) => string;
  buildDeepLaneUserMessage: (fastText: string, fastShown: boolean) => string;
  deepLaneResponseProfile: string;
  buildDeepLaneEnrichmentSuffix: (fastText: string, fastShown: boolean) => Promise<string>;
}

/**
 * Reference material is an extra: when the search tool is missing or fails, the lane answers
 * without it instead of failing the whole question.
 */
async function referenceSuffix(build: () => Promise<string>, lane: string): Promise<string> {
  try {
    return await build();
  } catch (error) {
    console.warn(`Failed to build the ${lane} lane reference context; answering without it:`, error);
    return "";
  }
}

export function buildLocalAnswerLaneConfig(
  mode: AnswerPipelineMode,
  basePrompt: string,
  question: string,
  contextReferenceStore: ContextReferenceStore | null | undefined,
  fastLanePrefix?: string,
): LocalAnswerLaneConfig {
  const store = contextReferenceStore ?? null;
  return {
    mode,
    fastLanePrompt: buildLocalFastLanePrompt(basePrompt, fastLanePrefix),
    buildFastLaneEnrichmentSuffix: async () =>
      store
        ? referenceSuffix(
            () =>
              buildTopLocalReferenceContextSuffix(store, DEFAULT_USER_SCOPE_ID, question, FAST_LANE_REFERENCE_LIMIT),
            "fast",
          )
        : "",
    buildDeepLanePrompt: (_fastText, fastShown) => buildLocalDeepLanePrompt(basePrompt, fastShown),
    buildDeepLaneUserMessage: (fastText) => buildLocalDeepLaneUserMessage(question, fastText),
    deepLaneResponseProfile: DEEP_LANE_RESPONSE_PROFILE,
    buildDeepLaneEnrichmentSuffix: async (fastText) => {
      const full = store
        ? await referenceSuffix(() => buildFullLocalReferenceContextSuffix(store, DEFAULT_USER_SCOPE_ID), "deep")
        : "";
      return full + buildLocalDeepLaneContinuationSuffix(fastText);
    },
  };
}
