// Stand-in until the answer-styles work lands (replaced by its version on merge).
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";

export function resolveAnswerStylePrompt(): string | null {
  const prompt = safeLocalStorage.getItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_PROMPT)?.trim();
  return prompt ? prompt : null;
}
