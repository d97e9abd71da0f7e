// The answer stream: POST /chat/stream (also under /api) answering newline-delimited JSON.
//
// Unscripted, a request with a non-empty bearer token gets a short canned answer, and one
// without gets 401. Scripted (POST /__control/script {"route": "chat-stream", "steps": [...]}),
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
//     end?: "normal" | "abort"         "abort": drop the connection after the chunks
//     interim?: number[]               informational (1xx) responses sent before the real one
//   }
// The request's headers and body are in GET /__control/log like every request.
import type { Backend, HttpContext } from "../backend.ts";

type Chunk = string | { base64: string } | { hex: string } | { delayMs: number };

export interface ChatStreamStep {
  status?: number;
  contentType?: string;
  body?: string;
  splitAt?: number[];
  chunks?: Chunk[];
  delayMs?: number;
  contentLength?: boolean | number;
  end?: "normal" | "abort";
  interim?: number[];
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The step's body as a list of byte chunks and pauses, in order. */
function plan(step: ChatStreamStep): Array<Buffer | number> {
  const out: Array<Buffer | number> = [];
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

const line = (value: unknown) => JSON.stringify(value) + "\n";

function cannedAnswer(): ChatStreamStep {
  const sessionId = "fake-session";
  return {
    chunks: [
      line({ type: "answer_delta", sessionId, lane: "fast", text: "This is the fake backend's answer. " }),
      line({ type: "answer_delta", sessionId, lane: "deep", text: "Configure VITE_API_BASE_URL for a real one." }),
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
  if (step.end === "abort") {
    if (delay > 0) await sleep(delay);
    res.socket?.destroy();
    return;
  }
  res.end();
}

export function registerChat(backend: Backend): void {
  backend.http("chat-stream", "POST", "/chat/stream", async (ctx) => {
    const step = ctx.nextStep<ChatStreamStep>();
    if (step) return answer(ctx, step);
    const auth = ctx.req.headers["authorization"];
    if (typeof auth !== "string" || !/^Bearer .+/.test(auth)) return ctx.json(401, { error: "unauthorized" });
    return answer(ctx, cannedAnswer());
  });
}
