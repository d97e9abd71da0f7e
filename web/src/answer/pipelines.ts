// The answer pipelines: one user turn in, a streamed answer out. `runTranscriptAnswerPipeline`
// is the entry point of both question flows and of listen mode; it gathers the request context
// and runs the cloud pipeline (the backend runs the lanes) or the local two-lane pipeline.
//
// Every pipeline takes a cancellation signal and a current-request predicate: once either says
// the request is stale, nothing more reaches the caller and the result is not completed.
import { renewOrEndSession } from "../auth/sessionExpiry";
import type { Message } from "../db/types";
import type { AnswerPipelineMode, ContextPipelineMode } from "../settings/pipeline";
import { DEFAULT_USER_SCOPE_ID } from "../settings/prompts";
import { resolveContextReferenceStore } from "../references/referenceStore";
import { resolveAnswerStylePrompt } from "./answerStyles";
import { adaptContractForProvider, assembleRequestContext, buildAppCompletionRequest } from "./requestContext";
import { buildLocalAnswerLaneConfig, type LocalAnswerLaneConfig } from "./localLanes";
import type { ChunkTag, LaneEvent, LaneEventHandler } from "./lanes";
import { createDuplicatePrefixFilter } from "./lanes";
import { answerBound, answerCutNotice } from "./answerBound";
import { fetchAIResponse, type HistoryMessage } from "./streamClients";

export { MAX_ANSWER_CHARS, answerCutNotice } from "./answerBound";

export interface PipelineResult {
  fullResponse: string;
  fastLaneResponse: string;
  completed: boolean;
}

export type ChunkHandler = (text: string, tag: ChunkTag) => void;

interface PipelineControl {
  signal: AbortSignal;
  isCurrentRequest: () => boolean;
  onChunk: ChunkHandler;
  onLaneEvent?: LaneEventHandler;
}

export interface CloudPipelineParams extends PipelineControl {
  systemPrompt?: string;
  audiencePrompt?: string;
  enrichmentSuffix?: string;
  history: HistoryMessage[];
  transcript: string;
  imagesBase64: string[];
  answerPipelineMode: AnswerPipelineMode;
  referenceKnowledgeEnabled: boolean;
}

export interface LocalPipelineParams extends PipelineControl {
  audiencePrompt?: string;
  enrichmentSuffix?: string;
  history: HistoryMessage[];
  transcript: string;
  imagesBase64: string[];
  laneConfig: LocalAnswerLaneConfig;
  referenceKnowledgeEnabled: boolean;
}

export interface TranscriptPipelineRequest extends PipelineControl {
  systemPrompt: string;
  transcript: string;
  conversationId: string;
  priorMessages: Message[];
  imagesBase64?: string[];
  contextPipelineMode: ContextPipelineMode;
  answerPipelineMode: AnswerPipelineMode;
  referenceKnowledgeEnabled: boolean;
  fastLanePrefix?: string;
}

const isBlank = (text: string) => text.trim() === "";

/** The shell's text for a 401, and the cloud client's when the refusal had no body. */
const SESSION_EXPIRED_TEXTS = [
  "Your session has expired. Please sign in again.",
  "Cloud request failed with status 401",
];
const isSessionExpired = (error: unknown) => error instanceof Error && SESSION_EXPIRED_TEXTS.includes(error.message);

/** A signal for the streams that follows the caller's and can also be ended here (a cut answer). */
function streamSignal(caller: AbortSignal) {
  const own = new AbortController();
  if (caller.aborted) own.abort();
  else caller.addEventListener("abort", () => own.abort(), { once: true });
  return own;
}

function liveness(control: PipelineControl) {
  return () => control.isCurrentRequest() && !control.signal.aborted;
}

export async function runCloudAnswerPipeline(params: CloudPipelineParams): Promise<PipelineResult> {
  const live = liveness(params);
  let fullResponse = "";
  let separatorAdded = false;
  const onLaneEvent = (event: LaneEvent) => {
    if (!live()) return;
    if (
      event.type === "lane_status" &&
      event.lane === "deep" &&
      event.status === "streaming" &&
      !isBlank(fullResponse) &&
      !separatorAdded
    ) {
      separatorAdded = true;
      fullResponse += "\n\n";
      params.onChunk("\n\n", "standard");
    }
    params.onLaneEvent?.(event);
  };
  const stale = (): PipelineResult => ({ fullResponse, fastLaneResponse: "", completed: false });
  const bound = answerBound();
  const stream = streamSignal(params.signal);
  try {
    for await (const chunk of fetchAIResponse({
      baseSystemPrompt: params.systemPrompt || undefined,
      audiencePrompt: params.audiencePrompt,
      enrichmentSuffix: params.enrichmentSuffix,
      history: params.history,
      userMessage: params.transcript,
      imagesBase64: params.imagesBase64,
      contextPipelineMode: "cloud-experimental",
      answerPipelineMode: params.answerPipelineMode,
      referenceKnowledgeEnabled: params.referenceKnowledgeEnabled,
      signal: stream.signal,
      onLaneEvent,
    })) {
      if (!live()) return stale();
      const kept = bound.take(chunk);
      fullResponse += kept;
      if (kept) params.onChunk(kept, "standard");
      if (bound.cut) break;
    }
  } catch (error) {
    if (!live()) return stale();
    throw error;
  }
  if (bound.cut && live()) {
    // The rest of the answer is not read: the stream ends here.
    stream.abort();
    const notice = answerCutNotice();
    fullResponse += notice;
    params.onChunk(notice, "standard");
    params.onLaneEvent?.({ type: "lanes_complete" });
  }
  return { fullResponse, fastLaneResponse: "", completed: live() };
}

export async function runLocalAnswerPipeline(params: LocalPipelineParams): Promise<PipelineResult> {
  const live = liveness(params);
  const { laneConfig } = params;
  let fullResponse = "";
  let fastText = "";
  const result = (completed: boolean): PipelineResult => ({ fullResponse, fastLaneResponse: fastText, completed });
  const report = (event: LaneEvent) => {
    if (live()) params.onLaneEvent?.(event);
  };
  const bound = answerBound();
  const stream = streamSignal(params.signal);
  const pass = (chunk: string, tag: ChunkTag) => {
    if (!live()) return;
    const text = bound.take(chunk);
    if (!text) return;
    fullResponse += text;
    params.onChunk(text, tag);
    if (tag !== "standard") params.onLaneEvent?.({ type: "lane_delta", lane: tag, text });
  };
  const endCut = (): PipelineResult => {
    stream.abort();
    if (!live()) return result(false);
    const notice = answerCutNotice();
    fullResponse += notice;
    params.onChunk(notice, "standard");
    report({ type: "lanes_complete" });
    return result(true);
  };
  // The shell relays the backend's reading of attached images; the lanes report the rest.
  const attachmentEvents = (event: LaneEvent) => {
    if (event.type === "attachment_digest_status" || event.type === "attachment_context") report(event);
  };
  const common = {
    audiencePrompt: params.audiencePrompt,
    history: params.history,
    imagesBase64: params.imagesBase64,
    contextPipelineMode: "local" as const,
    referenceKnowledgeEnabled: params.referenceKnowledgeEnabled,
    signal: stream.signal,
    onLaneEvent: attachmentEvents,
  };
  const runsFast = laneConfig.mode !== "deep-only";
  const runsDeep = laneConfig.mode !== "fast-only";

  if (runsFast) {
    report({ type: "lane_status", lane: "fast", status: "streaming" });
    try {
      const fastSuffix = await laneConfig.buildFastLaneEnrichmentSuffix();
      if (!live()) return result(false);
      for await (const chunk of fetchAIResponse({
        ...common,
        baseSystemPrompt: laneConfig.fastLanePrompt,
        enrichmentSuffix: (params.enrichmentSuffix ?? "") + fastSuffix,
        userMessage: params.transcript,
      })) {
        if (!live()) return result(false);
        fastText += chunk;
        pass(chunk, "fast");
        if (bound.cut) break;
      }
    } catch (error) {
      if (!live()) return result(false);
      report({ type: "lane_status", lane: "fast", status: "error" });
      throw error;
    }
    if (!live()) return result(false);
    report({ type: "lane_status", lane: "fast", status: "done" });
    if (bound.cut) return endCut();
  }

  if (runsDeep) {
    const fastShown = runsFast && !isBlank(fastText);
    if (!isBlank(fullResponse)) pass("\n\n", "standard");
    report({ type: "lane_status", lane: "deep", status: "preparing" });
    try {
      const deepSuffix = await laneConfig.buildDeepLaneEnrichmentSuffix(fastText, fastShown);
      if (!live()) return result(false);
      report({ type: "lane_status", lane: "deep", status: "streaming" });
      const filter = createDuplicatePrefixFilter(fastText);
      for await (const chunk of fetchAIResponse({
        ...common,
        baseSystemPrompt: laneConfig.buildDeepLanePrompt(fastText, fastShown),
        enrichmentSuffix: (params.enrichmentSuffix ?? "") + deepSuffix,
        userMessage: laneConfig.buildDeepLaneUserMessage(fastText, fastShown),
        responseProfile: laneConfig.deepLaneResponseProfile,
      })) {
        if (!live()) return result(false);
        const text = filter(chunk);
        if (text) pass(text, "deep");
        if (bound.cut) break;
      }
    } catch (error) {
      if (!live()) return result(false);
      report({ type: "lane_status", lane: "deep", status: "error" });
      throw error;
    }
    if (!live()) return result(false);
    report({ type: "lane_status", lane: "deep", status: "done" });
    if (bound.cut) return endCut();
  }

  if (!live()) return result(false);
  report({ type: "lanes_complete" });
  return result(true);
}

export async function runTranscriptAnswerPipeline(request: TranscriptPipelineRequest): Promise<PipelineResult> {
  const live = liveness(request);
  const empty: PipelineResult = { fullResponse: "", fastLaneResponse: "", completed: false };
  const audiencePrompt = resolveAnswerStylePrompt() ?? undefined;
  const store =
    request.contextPipelineMode === "local" && request.referenceKnowledgeEnabled
      ? await resolveContextReferenceStore()
      : null;
  if (!live()) return empty;

  const images = request.imagesBase64 ?? [];
  const completion = buildAppCompletionRequest({
    systemPrompt: request.systemPrompt,
    currentUserMessage: request.transcript,
    currentTurnImages: images,
    conversationId: request.conversationId,
    userScopeId: DEFAULT_USER_SCOPE_ID,
    priorMessages: request.priorMessages,
    audiencePrompt,
  });
  const context = await assembleRequestContext({ ...completion, contextReferenceStore: store });
  if (!live()) return empty;
  const { enrichmentSuffix, history } = adaptContractForProvider(context, request.systemPrompt || undefined);
  // A 401 renews the session once and, when nothing was shown yet, asks again; a session that
  // cannot be renewed ends (both windows back to sign-in) and the error is shown.
  let passed = false;
  const control = {
    signal: request.signal,
    isCurrentRequest: request.isCurrentRequest,
    onChunk: (text: string, tag: ChunkTag) => {
      passed = true;
      request.onChunk(text, tag);
    },
    onLaneEvent: request.onLaneEvent,
  };
  const run = (): Promise<PipelineResult> => {
    if (request.contextPipelineMode === "cloud-experimental") {
      return runCloudAnswerPipeline({
        ...control,
        systemPrompt: request.systemPrompt,
        audiencePrompt,
        enrichmentSuffix,
        history,
        transcript: request.transcript,
        imagesBase64: context.currentTurnImages,
        answerPipelineMode: request.answerPipelineMode,
        referenceKnowledgeEnabled: request.referenceKnowledgeEnabled,
      });
    }
    const laneConfig = buildLocalAnswerLaneConfig(
      request.answerPipelineMode,
      request.systemPrompt,
      request.transcript,
      store,
      request.fastLanePrefix,
    );
    return runLocalAnswerPipeline({
      ...control,
      audiencePrompt,
      enrichmentSuffix,
      history,
      transcript: request.transcript,
      imagesBase64: context.currentTurnImages,
      laneConfig,
      referenceKnowledgeEnabled: request.referenceKnowledgeEnabled,
    });
  };
  try {
    return await run();
  } catch (error) {
    if (!live() || !isSessionExpired(error)) throw error;
    const renewed = await renewOrEndSession();
    if (!live()) return empty;
    if (!renewed || passed) throw error;
    return run();
  }
}
