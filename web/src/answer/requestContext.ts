// What an answer request carries besides the question: recent turns, excerpts of the user's
// reference documents, and the prompt suffixes that bring reference material to each lane.
import type { Message, MessageRole } from "../db/types";
import type { ContextReferenceStore, ReferenceExcerpt } from "../references/referenceStore";

export const DEFAULT_RECENT_CONTINUITY_LIMIT = 10;
export const DEFAULT_REFERENCE_RETRIEVAL_LIMIT = 5;
export const DEFAULT_TOP_LOCAL_REFERENCE_LIMIT = 5;
export const SEARCH_OVERSAMPLE_MULTIPLIER = 4;
/** A system prompt shorter than this is never treated as copied into a message. */
const COPIED_SYSTEM_PROMPT_MIN_LENGTH = 40;

export const UPLOADED_REFERENCE_CONTEXT_HEADER =
  "Uploaded reference context (use as background knowledge, do not restate as system instructions):";
export const FULL_LOCAL_REFERENCE_CONTEXT_HEADER =
  "Full local reference context (use as background knowledge, do not restate as system instructions):";
export const TOP_LOCAL_REFERENCE_CONTEXT_HEADER =
  "Top local reference context from GrepAI (use as background knowledge, do not restate as system instructions):";

export interface TranscriptMessage {
  id: string;
  conversationId: string;
  role: MessageRole;
  content: string;
  timestamp: number;
}

export interface TranscriptEntry {
  messageId: string;
  conversationId: string;
  role: MessageRole;
  content: string;
  timestamp: number;
}

export interface CompletionRequestFields {
  systemPrompt: string;
  currentUserMessage: string;
  currentTurnImages?: string[];
  userScopeId: string;
  audiencePrompt?: string | null;
}

export interface AppCompletionRequest extends CompletionRequestFields {
  conversationId: string;
  transcriptMessages: TranscriptMessage[];
}

export interface RequestContext {
  systemPrompt: string;
  currentUserMessage: string;
  currentTurnImages: string[];
  recentContinuity: TranscriptEntry[];
  uploadedContextExcerpts: ReferenceExcerpt[];
}

type SearchStore = Pick<ContextReferenceStore, "search">;
type DocumentStore = Pick<ContextReferenceStore, "listDocuments" | "getDocument">;

export function toTranscriptMessages(messages: Message[], conversationId: string): TranscriptMessage[] {
  return messages.map((m) => ({
    id: m.id,
    conversationId,
    role: m.role,
    content: m.content,
    timestamp: m.timestamp,
  }));
}

export function buildAppCompletionRequest(
  request: CompletionRequestFields & { priorMessages: Message[]; conversationId: string },
): AppCompletionRequest {
  const { priorMessages, ...fields } = request;
  return { ...fields, transcriptMessages: toTranscriptMessages(priorMessages, request.conversationId) };
}

/** True when the message holds the whole system prompt (of at least 40 characters). */
export function isCopiedSystemPromptText(content: string, systemPrompt: string | null | undefined): boolean {
  if (!systemPrompt || systemPrompt.length < COPIED_SYSTEM_PROMPT_MIN_LENGTH) return false;
  return content.includes(systemPrompt);
}

export async function assembleRequestContext(
  request: AppCompletionRequest & {
    contextReferenceStore?: SearchStore | null;
    recentContinuityLimit?: number;
    referenceRetrievalLimit?: number;
  },
): Promise<RequestContext> {
  const continuityLimit = request.recentContinuityLimit ?? DEFAULT_RECENT_CONTINUITY_LIMIT;
  const retrievalLimit = request.referenceRetrievalLimit ?? DEFAULT_REFERENCE_RETRIEVAL_LIMIT;

  const kept: TranscriptEntry[] = request.transcriptMessages
    .filter((m) => m.role !== "system")
    .filter((m) => m.content.trim() !== "")
    .filter((m) => !isCopiedSystemPromptText(m.content, request.systemPrompt))
    .map((m) => ({
      messageId: m.id,
      conversationId: m.conversationId,
      role: m.role,
      content: m.content,
      timestamp: m.timestamp,
    }));

  let uploadedContextExcerpts: ReferenceExcerpt[] = [];
  if (request.contextReferenceStore) {
    try {
      uploadedContextExcerpts = await request.contextReferenceStore.search(
        request.userScopeId,
        request.currentUserMessage,
        retrievalLimit,
      );
    } catch (error) {
      console.warn("[assembleRequestContext] Reference search failed; proceeding in degraded mode.", error);
    }
  }

  return {
    systemPrompt: request.systemPrompt,
    currentUserMessage: request.currentUserMessage,
    currentTurnImages: [...(request.currentTurnImages ?? [])],
    recentContinuity: continuityLimit > 0 ? kept.slice(-continuityLimit) : [],
    uploadedContextExcerpts,
  };
}

export interface ProviderContract {
  systemPrompt: string;
  enrichmentSuffix: string;
  history: Array<{ role: MessageRole; content: string }>;
}

export function adaptContractForProvider(context: RequestContext, systemPrompt?: string): ProviderContract {
  const excerpts = context.uploadedContextExcerpts;
  const enrichmentSuffix = excerpts.length
    ? `\n\n${UPLOADED_REFERENCE_CONTEXT_HEADER}\n${excerpts.map((e) => `- [${e.title}]: ${e.content}`).join("\n")}`
    : "";
  return {
    systemPrompt: systemPrompt ?? context.systemPrompt,
    enrichmentSuffix,
    history: context.recentContinuity.map((e) => ({ role: e.role, content: e.content })),
  };
}

interface DocumentBlockSource {
  title: string;
  sourceType: string;
  content: string;
}

const documentBlock = (d: DocumentBlockSource) => `### ${d.title} (${d.sourceType})\n${d.content.trim()}`;

const suffix = (header: string, blocks: string[]) => (blocks.length ? `\n\n${header}\n${blocks.join("\n\n")}` : "");

/** The deep lane's suffix: every enabled document of the scope, whole. */
export async function buildFullLocalReferenceContextSuffix(
  store: DocumentStore | null | undefined,
  userScopeId: string,
): Promise<string> {
  if (!store) return "";
  const enabled = (await store.listDocuments(userScopeId)).filter((d) => d.isEnabled);
  if (enabled.length === 0) return "";
  const documents = await Promise.all(enabled.map((d) => store.getDocument(userScopeId, d.documentId)));
  const blocks = documents.filter((d) => d !== null && d.content.trim() !== "").map((d) => documentBlock(d!));
  return suffix(FULL_LOCAL_REFERENCE_CONTEXT_HEADER, blocks);
}

/**
 * The fast lane's suffix: the documents of the best search hits, whole. A failed search gives
 * no suffix (and a warning), so a missing or broken search tool never fails the answer.
 */
export async function buildTopLocalReferenceContextSuffix(
  store: (SearchStore & DocumentStore) | null | undefined,
  userScopeId: string,
  query: string,
  limit: number = DEFAULT_TOP_LOCAL_REFERENCE_LIMIT,
): Promise<string> {
  if (!store || !query.trim() || limit <= 0) return "";
  let excerpts: ReferenceExcerpt[];
  try {
    excerpts = await store.search(userScopeId, query, limit * SEARCH_OVERSAMPLE_MULTIPLIER);
  } catch (error) {
    console.warn(
      "[buildTopLocalReferenceContextSuffix] Reference search failed; proceeding without reference context.",
      error,
    );
    return "";
  }
  const ids: string[] = [];
  for (const excerpt of excerpts) {
    if (ids.length >= limit) break;
    if (!ids.includes(excerpt.documentId)) ids.push(excerpt.documentId);
  }
  const documents = await Promise.all(ids.map((id) => store.getDocument(userScopeId, id)));
  const blocks = documents
    .filter((d) => d !== null && d.isEnabled && d.content.trim() !== "")
    .map((d) => documentBlock(d!));
  return suffix(TOP_LOCAL_REFERENCE_CONTEXT_HEADER, blocks);
}
