// The two answer stream clients: one posts to the backend's answer stream itself (cloud mode),
// the other asks the shell to stream it with `chat_stream_response` and listens to its events.
// Both are asynchronous sequences of answer text chunks; lane events go to `onLaneEvent`.
import { requireCurrentAccessToken } from "../auth/token";
import { clientEnv } from "../lib/env";
import type { AnswerPipelineMode, ContextPipelineMode } from "../settings/pipeline";
import { listen, type UnlistenFn } from "../shell/bridge";
import { chatCommands } from "../shell/commands";
import { backendErrorText } from "./backendErrors";
import { buildEnhancedSystemPrompt } from "./prompts";
import { emitLaneDeltaEvent, resolveAnswerLaneId, type LaneEventHandler, type LaneId } from "./lanes";

export const CHUNK_POLL_INTERVAL_MS = 50;

export interface HistoryMessage {
  role: string;
  content: string;
}

/** One streamed answer request. `systemPrompt` is what the clients send; `fetchAIResponse` builds it. */
export interface StreamRequest {
  baseSystemPrompt?: string;
  audiencePrompt?: string;
  enrichmentSuffix?: string;
  systemPrompt?: string;
  history: HistoryMessage[];
  userMessage: string;
  imagesBase64?: string[];
  responseProfile?: string;
  contextPipelineMode: ContextPipelineMode;
  answerPipelineMode?: AnswerPipelineMode;
  referenceKnowledgeEnabled?: boolean;
  signal?: AbortSignal;
  onLaneEvent?: LaneEventHandler;
}

/** None, the one image, or the list: the shape the answer request takes. */
function imagePayload(images: string[] | undefined): string | string[] | undefined {
  if (!images || images.length === 0) return undefined;
  return images.length === 1 ? images[0] : images;
}

const isAbort = (signal: AbortSignal | undefined) => signal?.aborted === true;

type Line = Record<string, unknown>;

function parseLine(raw: string): Line | null {
  const text = raw.trim();
  if (!text) return null;
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Line) : null;
  } catch {
    return null;
  }
}

/** Posts to the backend's answer stream and reads its newline-delimited events. */
export async function* fetchCloudExperimentalAIResponse(request: StreamRequest): AsyncGenerator<string> {
  const token = await requireCurrentAccessToken();
  const body: Record<string, unknown> = {
    userMessage: request.userMessage,
    systemPrompt: request.systemPrompt,
    imageBase64: imagePayload(request.imagesBase64),
    history: request.history,
    responseProfile: request.responseProfile,
    contextPipelineMode: "cloud-experimental",
    answerPipelineMode: request.answerPipelineMode,
    referenceKnowledgeEnabled: request.referenceKnowledgeEnabled,
  };
  const onLaneEvent = request.onLaneEvent;
  let response: Response;
  try {
    response = await fetch(`${clientEnv.VITE_API_BASE_URL}/chat/stream`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify(body), // undefined members are left out
      signal: request.signal,
    });
  } catch (error) {
    if (isAbort(request.signal)) return;
    throw error;
  }
  if (!response.ok) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      text = "";
    }
    throw new Error(backendErrorText(response.status, text));
  }
  if (!response.body) throw new Error("Cloud response did not include a stream.");

  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let buffer = "";
  let currentLane: LaneId | null = null;
  try {
    for (;;) {
      let result: ReadableStreamReadResult<Uint8Array>;
      try {
        result = await reader.read();
      } catch (error) {
        if (isAbort(request.signal)) return;
        throw error;
      }
      if (result.done) break;
      // stream mode keeps a character split across network chunks until it is whole
      buffer += decoder.decode(result.value, { stream: true });
      const lines = buffer.split("\n");
      buffer = lines.pop() ?? "";
      for (const raw of lines) {
        const line = parseLine(raw);
        if (!line) continue;
        switch (line.type) {
          case "answer_delta":
            if (typeof line.text === "string") {
              currentLane = emitLaneDeltaEvent(onLaneEvent, currentLane, resolveAnswerLaneId(line.lane), line.text);
              yield line.text;
            }
            break;
          case "answer_done":
            onLaneEvent?.({ type: "lanes_complete" });
            break;
          case "answer_error": {
            onLaneEvent?.({ type: "lanes_error" });
            const code = typeof line.code === "string" && line.code ? line.code : "unknown";
            throw new Error(
              typeof line.message === "string" && line.message ? line.message : `Cloud retrieval error: ${code}`,
            );
          }
          case "stream_error": {
            // The backend gave up mid-answer: a partial answer must not pass for a finished one.
            onLaneEvent?.({ type: "lanes_error" });
            const code = typeof line.code === "string" ? line.code : "unknown";
            const message = typeof line.message === "string" ? line.message : "Unknown stream error";
            throw new Error(`Stream error [${code}]: ${message}`);
          }
          case "attachment_digest_status":
            if (typeof line.status === "string" && line.status) {
              onLaneEvent?.({ type: "attachment_digest_status", status: line.status });
            }
            break;
          case "attachment_context":
            if (typeof line.digestMarkdown === "string" && typeof line.imageCount === "number") {
              onLaneEvent?.({
                type: "attachment_context",
                digestMarkdown: line.digestMarkdown,
                imageCount: line.imageCount,
              });
            }
            break;
          default:
            break;
        }
      }
    }
  } finally {
    reader.releaseLock();
  }
}

const ANSWER_EVENTS = [
  "answer_delta",
  "answer_done",
  "answer_error",
  "attachment_digest_status",
  "attachment_context",
  "chat_stream_chunk",
  "chat_stream_complete",
] as const;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function errorOf(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : String(reason));
}

/** Streams through the shell (`chat_stream_response`), or hands cloud mode to the cloud client. */
export async function* fetchPellaroAIResponse(request: StreamRequest): AsyncGenerator<string> {
  const { signal, onLaneEvent } = request;
  if (isAbort(signal)) return;
  if (request.contextPipelineMode === "cloud-experimental") {
    yield* fetchCloudExperimentalAIResponse(request);
    return;
  }

  const history =
    request.history.length > 0
      ? JSON.stringify(request.history.map((m) => ({ role: m.role, content: [{ type: "text", text: m.content }] })))
      : undefined;
  const requestId = crypto.randomUUID();
  const chunks: string[] = [];
  let given = 0;
  let done = false;
  let source: "answer" | "chat" | null = null;
  let currentLane: LaneId | null = null;
  const mine = (p: unknown) => typeof p === "object" && p !== null && (p as Line).requestId === requestId;

  const handlers: Record<(typeof ANSWER_EVENTS)[number], (payload: unknown) => void> = {
    answer_delta: (p) => {
      if (source === "chat" || !mine(p)) return;
      source = "answer";
      const text = (p as Line).text;
      if (typeof text !== "string") return;
      currentLane = emitLaneDeltaEvent(onLaneEvent, currentLane, resolveAnswerLaneId((p as Line).lane), text);
      chunks.push(text);
    },
    answer_done: (p) => {
      if (source === "chat" || !mine(p)) return;
      source = "answer";
      onLaneEvent?.({ type: "lanes_complete" });
      done = true;
    },
    answer_error: (p) => {
      if (source === "chat" || !mine(p)) return;
      source = "answer";
      onLaneEvent?.({ type: "lanes_error" });
      done = true;
    },
    attachment_digest_status: (p) => {
      const status = mine(p) ? (p as Line).status : undefined;
      if (typeof status === "string" && status) onLaneEvent?.({ type: "attachment_digest_status", status });
    },
    attachment_context: (p) => {
      if (!mine(p)) return;
      const { digestMarkdown, imageCount } = p as Line;
      if (typeof digestMarkdown === "string" && typeof imageCount === "number") {
        onLaneEvent?.({ type: "attachment_context", digestMarkdown, imageCount });
      }
    },
    chat_stream_chunk: (p) => {
      if (source === "answer") return;
      const text = typeof p === "string" ? p : mine(p) ? (p as Line).text : undefined;
      if (typeof text !== "string") return;
      chunks.push(text);
      source = "chat";
    },
    chat_stream_complete: (p) => {
      if (source === "answer") return;
      if (typeof p === "object" && p !== null && !mine(p)) return;
      source = "chat";
      done = true;
    },
  };

  const unlisteners: UnlistenFn[] = [];
  let streaming = false; // the shell holds a connection for this answer
  try {
    for (const name of ANSWER_EVENTS) {
      unlisteners.push(await listen(name, (event) => handlers[name](event.payload)));
    }
    if (isAbort(signal)) return;

    const accessToken = await requireCurrentAccessToken();
    let failure: unknown = null;
    let failed = false;
    streaming = true;
    const command = chatCommands
      .streamResponse({
        requestId,
        accessToken,
        userMessage: request.userMessage,
        systemPrompt: request.systemPrompt,
        imageBase64: imagePayload(request.imagesBase64),
        history,
        responseProfile: request.responseProfile,
        contextPipelineMode: request.contextPipelineMode,
      })
      .then(
        () => {
          done = true;
        },
        (reason: unknown) => {
          failed = true;
          failure = reason;
          done = true;
        },
      );

    while (!done) {
      if (isAbort(signal)) return;
      await sleep(CHUNK_POLL_INTERVAL_MS);
      if (isAbort(signal)) return;
      while (given < chunks.length) yield chunks[given++];
    }
    if (isAbort(signal)) return;
    while (given < chunks.length) yield chunks[given++];
    await command;
    if (failed) throw errorOf(failure);
  } finally {
    // Cancelled (the signal) or abandoned by its reader (a newer question): the shell would
    // otherwise read the answer to its end, or for ever from a stalled backend.
    if (streaming && !done) void chatCommands.cancelResponse(requestId).catch(() => undefined);
    for (const unlisten of unlisteners) unlisten();
  }
}

/** Builds the system prompt from its pieces and streams through the local client. */
export async function* fetchAIResponse(request: StreamRequest): AsyncGenerator<string> {
  if (isAbort(request.signal)) return;
  let systemPrompt = buildEnhancedSystemPrompt(request.baseSystemPrompt, request.audiencePrompt);
  if (request.enrichmentSuffix) systemPrompt += request.enrichmentSuffix;
  yield* fetchPellaroAIResponse({ ...request, systemPrompt });
}
