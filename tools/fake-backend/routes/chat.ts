// The answer stream: POST /chat/stream (also under /api) answering newline-delimited JSON.
//
// Unscripted, a request with a non-empty bearer token gets a canned answer saying that this is
// the local test backend and how to use a real one (notice.ts), and one without gets 401. Scripted (POST /__control/script {"route": "chat-stream", "steps": [...]}),
// each request takes the next step:
//   {
//     status?: number                  default 200
//     contentType?: string             default "application/x-ndjson"
//     body?: string                    the whole body as text ...
//     splitAt?: number[]               ... cut into chunks at these byte offsets
//     chunks?: Array<string | {base64: string} | {hex: string} | {delayMs: number}>
//                                      or given chunk by chunk (bytes may cut a character)
//     delayMs?: number                 pause before each chunk (default 15, so chunks arrive apart)
//     contentLength?: boolean | number send Content-Length (the body's size, or this number
//                                      to announce more than is sent) instead of chunked framing
//     end?: "normal" | "abort" | "stall"
//                                      "abort": drop the connection after the chunks; "stall":
//                                      keep it open and send nothing more until the client goes
//     interim?: number[]               informational (1xx) responses sent before the real one
//
//     Answer shorthands (instead of body/chunks; each delta line is one chunk):
//     deltas?: Array<{text: string, lane?: "fast" | "deep"}>
//     text?: string                    cut into deltas of `chunkChars` characters (default 12)
//     fixture?: "markdown"             the built-in Markdown answer (a table, $$ math and a code
//                                      block; GET /fixtures/chat/markdown gives its text)
//     lane?: "fast" | "deep"           lane of the deltas made from text/fixture (default none)
//     streamError?: {code?: string, message?: string}
//                                      end with a stream_error line instead of answer_done
//   }
// The request's headers and body are in GET /__control/log like every request.
import type { Backend, HttpContext } from "../backend.ts";
import { CANNED_ANSWER } from "../notice.ts";

type Chunk = string | { base64: string } | { hex: string } | { delayMs: number };

export interface ChatStreamStep {
  status?: number;
  contentType?: string;
  body?: string;
  splitAt?: number[];
  chunks?: Chunk[];
  delayMs?: number;
  contentLength?: boolean | number;
  end?: "normal" | "abort" | "stall";
  interim?: number[];
  deltas?: Array<{ text: string; lane?: string }>;
  text?: string;
  chunkChars?: number;
  fixture?: "markdown";
  lane?: string;
  streamError?: { code?: string; message?: string };
}

/** A streamed answer that exercises the answer view: a table, display math and code. */
export const MARKDOWN_ANSWER = [
  "Here is a comparison of the two approaches.",
  "",
  "| Approach | Time | Space |",
  "| --- | --- | --- |",
  "| Hash map | O(n) | O(n) |",
  "| Sorting | O(n log n) | O(1) |",
  "",
  "The expected cost is $$E[T] = \\sum_{i=1}^{n} \\frac{1}{i} \\approx \\ln n$$ per lookup.",
  "",
  "```python",
  "def two_sum(nums, target):",
  "    seen = {}",
  "    for i, n in enumerate(nums):",
  "        if target - n in seen:",
  "            return seen[target - n], i",
  "        seen[n] = i",
  "```",
  "",
  "Both are fine for small inputs.",
].join("\n");

const SESSION_ID = "fake-session";

/** Code points, so a cut never falls inside a character. */
function cut(text: string, size: number): string[] {
  const chars = Array.from(text);
  const out: string[] = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(""));
  return out;
}

/** The answer shorthands of a step as one chunk per line, or null when it uses none. */
function answerChunks(step: ChatStreamStep): string[] | null {
  const text = step.fixture === "markdown" ? MARKDOWN_ANSWER : step.text;
  if (!step.deltas && text === undefined && !step.streamError) return null;
  const deltas =
    step.deltas ?? cut(text ?? "", Math.max(1, step.chunkChars ?? 12)).map((t) => ({ text: t, lane: step.lane }));
  const lines = deltas.map((d) =>
    line({ type: "answer_delta", sessionId: SESSION_ID, ...(d.lane ? { lane: d.lane } : {}), text: d.text }),
  );
  if (step.streamError) lines.push(line({ type: "stream_error", ...step.streamError }));
  else lines.push(line({ type: "answer_done", sessionId: SESSION_ID }));
  return lines;
}

const line = (value: unknown) => JSON.stringify(value) + "\n";
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The step's body as a list of byte chunks and pauses, in order. */
function plan(step: ChatStreamStep): Array<Buffer | number> {
  const out: Array<Buffer | number> = [];
  const answer = answerChunks(step);
  if (answer) return answer.map((c) => Buffer.from(c, "utf8"));
  if (step.chunks) {
    for (const chunk of step.chunks) {
      if (typeof chunk === "string") out.push(Buffer.from(chunk, "utf8"));
      else if ("base64" in chunk) out.push(Buffer.from(chunk.base64, "base64"));
      else if ("hex" in chunk) out.push(Buffer.from(chunk.hex, "hex"));
      else out.push(chunk.delayMs);
    }
    return out;
  }
  const bytes = Buffer.from(step.body ?? "", "utf8");
  let start = 0;
  for (const at of [...(step.splitAt ?? [])].sort((a, b) => a - b)) {
    if (at <= start || at >= bytes.length) continue;
    out.push(bytes.subarray(start, at));
    start = at;
  }
  if (start < bytes.length || out.length === 0) out.push(bytes.subarray(start));
  return out;
}

function cannedAnswer(): ChatStreamStep {
  const sessionId = SESSION_ID;
  return {
    chunks: [
      line({ type: "answer_delta", sessionId, lane: "fast", text: CANNED_ANSWER.fast }),
      line({ type: "answer_delta", sessionId, lane: "deep", text: CANNED_ANSWER.deep }),
      line({ type: "answer_done", sessionId }),
    ],
  };
}

async function answer(ctx: HttpContext, step: ChatStreamStep): Promise<void> {
  const { res } = ctx;
  const parts = plan(step);
  const headers: Record<string, string | number> = { "content-type": step.contentType ?? "application/x-ndjson" };
  if (typeof step.contentLength === "number") {
    headers["content-length"] = step.contentLength;
  } else if (step.contentLength) {
    headers["content-length"] = parts.reduce<number>((n, p) => n + (typeof p === "number" ? 0 : p.length), 0);
  }
  // Written raw: Node offers helpers for only some interim statuses.
  for (const code of step.interim ?? []) res.socket?.write(`HTTP/1.1 ${code} Interim\r\n\r\n`);
  res.writeHead(step.status ?? 200, headers);
  res.flushHeaders();
  const delay = step.delayMs ?? 15;
  for (const part of parts) {
    if (typeof part === "number") {
      await sleep(part);
      continue;
    }
    if (delay > 0) await sleep(delay);
    res.write(part);
  }
  if (step.end === "stall") {
    if (!res.destroyed) await new Promise((resolve) => res.once("close", resolve));
    return;
  }
  if (step.end === "abort") {
    if (delay > 0) await sleep(delay);
    res.socket?.destroy();
    return;
  }
  res.end();
}

export function registerChat(backend: Backend): void {
  backend.http("chat-fixture", "GET", "/fixtures/chat/markdown", (ctx) => ctx.json(200, { text: MARKDOWN_ANSWER }));
  backend.http("chat-stream", "POST", "/chat/stream", async (ctx) => {
    const step = ctx.nextStep<ChatStreamStep>();
    if (step) return answer(ctx, step);
    const auth = ctx.req.headers["authorization"];
    if (typeof auth !== "string" || !/^Bearer .+/.test(auth)) return ctx.json(401, { error: "unauthorized" });
    return answer(ctx, cannedAnswer());
  });
}
