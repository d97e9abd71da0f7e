// The transcription WebSocket (/stt/stream, also under /api). One scripted step per
// connection, queued with POST /__control/script {"route": "stt-stream", "steps": [...]};
// without a step a connection behaves like a healthy backend.
//
// Step fields (all optional):
//   handshake        "accept" (default) | "reject" | "hang" (never answer) | "drop" (close TCP)
//   status           HTTP status for "reject" (default 401)
//   handshakeDelayMs wait before answering the upgrade
//   started          answer "start" with stream_started (default true); startedDelayMs
//   ready            then send audio_stream_ready (default true); readyDelayMs (after started)
//   stallAfterReadyMs once ready is sent, take no notice of the app closing its sending side
//                    for this long, then drop the connection (a stalled backend)
//   partialEvery     send stt_partial after every N-th frame (default 0: never)
//   partialTexts     texts of those partials, in order, the last one repeated (default "partial N")
//   onEnd            "final" (default: stt_final, stream_closed, close frame) | "silence" |
//                    "error" (stream_error, then close frame) | "drop" (close TCP)
//   finalText        text of stt_final (default: notice.ts's CANNED_TRANSCRIPT, which says that
//                    the local test backend transcribes nothing)
//   onCancel         "close" (default: stream_closed reason "cancelled", close frame) | "silence"
//   afterStart       raw messages sent after the start answer: {json: any} | {text: string} |
//                    {binary: number[]} | {close: code}
//   dropAfterFrames  close TCP after this many frames
//
// The log entry's events hold every message received, in order: {kind: "text", type,
// sessionId, captureMode?, frameBytes? (decoded audio size)}, {kind: "invalid", text},
// {kind: "binary", bytes}, {kind: "close", code}; and every message sent as {kind: "sent", message}.
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket } from "ws";
import type { Backend, LoggedRequest } from "../backend.ts";
import { CANNED_TRANSCRIPT } from "../notice.ts";

type Outgoing = { json: unknown } | { text: string } | { binary: number[] } | { close: number };

interface SttStep {
  handshake?: "accept" | "reject" | "hang" | "drop";
  status?: number;
  handshakeDelayMs?: number;
  started?: boolean;
  startedDelayMs?: number;
  ready?: boolean;
  readyDelayMs?: number;
  stallAfterReadyMs?: number;
  partialEvery?: number;
  partialTexts?: string[];
  onEnd?: "final" | "silence" | "error" | "drop";
  finalText?: string;
  onCancel?: "close" | "silence";
  afterStart?: Outgoing[];
  dropAfterFrames?: number;
}

const STATUS_TEXT: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  403: "Forbidden",
  500: "Internal Server Error",
  503: "Service Unavailable",
};

const delay = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function registerStt(backend: Backend): void {
  const wss = new WebSocketServer({ noServer: true });
  const open = new Set<Duplex>();
  backend.onStop(() => {
    for (const socket of open) socket.destroy();
    wss.close();
  });

  backend.websocket("stt-stream", "/stt/stream", (req, socket, head, log) => {
    const step: SttStep = backend.nextStep<SttStep>("stt-stream") ?? {};
    open.add(socket);
    socket.on("close", () => open.delete(socket));
    socket.on("error", () => undefined);
    const answer = async () => {
      if (step.handshakeDelayMs) await delay(step.handshakeDelayMs);
      switch (step.handshake ?? "accept") {
        case "reject": {
          const status = step.status ?? 401;
          socket.end(
            `HTTP/1.1 ${status} ${STATUS_TEXT[status] ?? "Error"}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`,
          );
          return;
        }
        case "hang":
          setTimeout(() => socket.destroy(), 30_000).unref();
          return;
        case "drop":
          socket.destroy();
          return;
        default:
          wss.handleUpgrade(req, socket, head, (ws) => serve(ws, socket, step, log));
      }
    };
    void answer();
  });
}

function serve(ws: WebSocket, socket: Duplex, step: SttStep, log: LoggedRequest): void {
  let frames = 0;
  let sessionId = "";
  let captureMode = "";
  let finished = false;
  const send = (message: unknown) => {
    if (ws.readyState !== ws.OPEN) return;
    log.events.push({ kind: "sent", message });
    ws.send(JSON.stringify(message));
  };
  const sendRaw = (out: Outgoing) => {
    if (ws.readyState !== ws.OPEN) return;
    if ("json" in out) send(out.json);
    else if ("text" in out) ws.send(out.text);
    else if ("binary" in out) ws.send(Buffer.from(out.binary));
    else if ("close" in out) ws.close(out.close);
  };
  const closeWith = (code: number) => {
    if (ws.readyState === ws.OPEN) ws.close(code);
  };

  const onStart = async () => {
    if (step.started ?? true) {
      if (step.startedDelayMs) await delay(step.startedDelayMs);
      send({ type: "stream_started", sessionId, captureMode, startedAtMs: Date.now() });
    }
    for (const out of step.afterStart ?? []) sendRaw(out);
    if (step.ready ?? true) {
      if (step.readyDelayMs) await delay(step.readyDelayMs);
      send({ type: "audio_stream_ready", sessionId });
      if (step.stallAfterReadyMs) {
        // Without its "end" listeners the socket neither answers the app's half close nor ends.
        socket.removeAllListeners("end");
        setTimeout(() => socket.destroy(), step.stallAfterReadyMs);
      }
    }
  };

  const onEnd = () => {
    if (finished) return;
    finished = true;
    switch (step.onEnd ?? "final") {
      case "silence":
        return;
      case "drop":
        socket.destroy();
        return;
      case "error":
        send({ type: "stream_error", sessionId, code: "transcriber_failed", message: "Transcriber failed" });
        closeWith(1011);
        return;
      default:
        send({ type: "stt_final", sessionId, text: step.finalText ?? CANNED_TRANSCRIPT, durationMs: frames * 32 });
        send({ type: "stream_closed", sessionId, reason: "completed" });
        closeWith(1000);
    }
  };

  ws.on("message", (data, isBinary) => {
    if (isBinary) {
      log.events.push({ kind: "binary", bytes: (data as Buffer).length });
      return;
    }
    const text = data.toString();
    let message: Record<string, unknown>;
    try {
      message = JSON.parse(text);
    } catch {
      log.events.push({ kind: "invalid", text });
      return;
    }
    const entry: Record<string, unknown> = { kind: "text", type: message.type, sessionId: message.sessionId };
    if ("captureMode" in message) entry.captureMode = message.captureMode;
    if (message.type === "frame") entry.frameBytes = Buffer.from(String(message.audioBase64 ?? ""), "base64").length;
    else entry.raw = text;
    log.events.push(entry);

    switch (message.type) {
      case "start":
        sessionId = String(message.sessionId ?? "");
        captureMode = String(message.captureMode ?? "");
        void onStart();
        break;
      case "frame":
        frames += 1;
        if (step.partialEvery && frames % step.partialEvery === 0) {
          const texts = step.partialTexts ?? [];
          const index = Math.min(frames / step.partialEvery - 1, texts.length - 1);
          const text = texts.length > 0 ? texts[index] : `partial ${frames}`;
          send({ type: "stt_partial", sessionId, text, offsetMs: frames * 32 });
        }
        if (step.dropAfterFrames && frames >= step.dropAfterFrames) socket.destroy();
        break;
      case "end":
        onEnd();
        break;
      case "cancel":
        if (finished) break;
        finished = true;
        if ((step.onCancel ?? "close") === "close") {
          send({ type: "stream_closed", sessionId, reason: "cancelled" });
          closeWith(1000);
        }
        break;
    }
  });
  ws.on("close", (code) => log.events.push({ kind: "close", code }));
  ws.on("error", () => undefined);
}
