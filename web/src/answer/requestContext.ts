// Stand-in until the request-context work lands (replaced by its version on merge).
import type { Message } from "../db/types";
import type { ContextReferenceStore, ReferenceExcerpt } from "../references/referenceStore";

export interface CompletionRequestInput {
  systemPrompt: string;
  currentUserMessage: string;
  currentTurnImages: string[];
  conversationId: string;
  userScopeId: string;
  priorMessages: Message[];
  audiencePrompt?: string;
}

export interface TranscriptMessage {
  id: string;
  conversationId: string;
  role: Message["role"];
  content: string;
  timestamp: number;
}

export interface CompletionRequest extends Omit<CompletionRequestInput, "priorMessages"> {
  transcriptMessages: TranscriptMessage[];
}

export interface RequestContext {
  systemPrompt: string;
  currentUserMessage: string;
  currentTurnImages: string[];
  recentContinuity: Array<{ messageId: string; conversationId: string; role: string; content: string; timestamp: number }>;
  uploadedContextExcerpts: ReferenceExcerpt[];
}

export function buildAppCompletionRequest(input: CompletionRequestInput): CompletionRequest {
  const { priorMessages, ...rest } = input;
  return {
    ...rest,
    transcriptMessages: priorMessages.map((m) => ({ ...m, conversationId: input.conversationId })),
  };
}

export async function assembleRequestContext(
  request: CompletionRequest & { contextReferenceStore: ContextReferenceStore | null },
): Promise<RequestContext> {
  const kept = request.transcriptMessages.filter((m) => m.role !== "system" && m.content.trim() !== "");
  return {
    systemPrompt: request.systemPrompt,
    currentUserMessage: request.currentUserMessage,
    currentTurnImages: [...request.currentTurnImages],
    recentContinuity: kept.slice(-10).map((m) => ({
      messageId: m.id,
      conversationId: m.conversationId,
      role: m.role,
      content: m.content,
      timestamp: m.timestamp,
    })),
    uploadedContextExcerpts: [],
  };
}

export function adaptContractForProvider(
  context: RequestContext,
  _systemPrompt?: string,
): { enrichmentSuffix: string; history: Array<{ role: string; content: string }> } {
  return { enrichmentSuffix: "", history: context.recentContinuity.map((e) => ({ role: e.role, content: e.content })) };
}

export async function buildFullLocalReferenceContextSuffix(
  _store: ContextReferenceStore | null,
  _userScopeId: string,
): Promise<string> {
  return "";
}

export async function buildTopLocalReferenceContextSuffix(
  _store: ContextReferenceStore | null,
  _userScopeId: string,
  _query: string,
  _limit: number,
): Promise<string> {
  return "";
}
