// Stand-in until the request-context work lands (replaced by its version on merge).
import { MARKDOWN_FORMATTING_INSTRUCTIONS } from "../settings/prompts";

export function buildEnhancedSystemPrompt(basePrompt?: string, audiencePrompt?: string): string {
  const parts: string[] = [];
  if (basePrompt) parts.push(basePrompt);
  if (audiencePrompt?.trim()) parts.push(audiencePrompt.trim());
  parts.push(MARKDOWN_FORMATTING_INSTRUCTIONS);
  return parts.join(" ");
}
