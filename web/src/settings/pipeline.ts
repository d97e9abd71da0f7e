import { STORAGE_KEYS, safeLocalStorage } from "./storage";

export type ContextPipelineMode = "local" | "cloud-experimental";
export type AnswerPipelineMode = "fast-deep" | "fast-only" | "deep-only";

const LEGACY_CLOUD_MODE = "azure-experimental";
const ANSWER_MODES: readonly AnswerPipelineMode[] = ["fast-deep", "fast-only", "deep-only"];

export function getStoredContextPipelineMode(): ContextPipelineMode {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.CONTEXT_PIPELINE_MODE);
  if (stored === LEGACY_CLOUD_MODE) {
    safeLocalStorage.setItem(STORAGE_KEYS.CONTEXT_PIPELINE_MODE, "cloud-experimental");
    return "cloud-experimental";
  }
  return stored === "cloud-experimental" ? "cloud-experimental" : "local";
}

export function setStoredContextPipelineMode(mode: ContextPipelineMode): void {
  safeLocalStorage.setItem(STORAGE_KEYS.CONTEXT_PIPELINE_MODE, mode);
}

export function getStoredReferenceKnowledgeEnabled(): boolean {
  return safeLocalStorage.getItem(STORAGE_KEYS.REFERENCE_KNOWLEDGE_ENABLED) !== "false";
}

export function setStoredReferenceKnowledgeEnabled(enabled: boolean): void {
  safeLocalStorage.setItem(STORAGE_KEYS.REFERENCE_KNOWLEDGE_ENABLED, enabled ? "true" : "false");
}

export function getStoredAnswerPipelineMode(): AnswerPipelineMode {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.ANSWER_PIPELINE_MODE);
  return ANSWER_MODES.find((m) => m === stored) ?? "fast-deep";
}

export function setStoredAnswerPipelineMode(mode: AnswerPipelineMode): void {
  safeLocalStorage.setItem(STORAGE_KEYS.ANSWER_PIPELINE_MODE, mode);
}
