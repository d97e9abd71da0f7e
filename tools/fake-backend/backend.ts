// Routing, scripting and request log shared by every route module.
import fs from "node:fs";
import type http from "node:http";
import path from "node:path";
import type { Duplex } from "node:stream";

export interface LoggedRequest {
  route: string;
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: string;
  /** Free-form details a route adds (for example WebSocket messages received). */
  events: unknown[];
}

export type HttpHandler = (ctx: HttpContext) => void | Promise<void>;
export type UpgradeHandler = (req: http.IncomingMessage, socket: Duplex, head: Buffer, log: LoggedRequest) => void;

export interface HttpContext {
  req: http.IncomingMessage;
  res: http.ServerResponse;
  /** Path with the optional "/api" prefix removed and without the query. */
  path: string;
  query: URLSearchParams;
  body: string;
  log: LoggedRequest;
  /** Next scripted step for this route, or undefined when the route has none queued. */
  nextStep<T = unknown>(): T | undefined;
  json(status: number, value: unknown): void;
}

interface HttpRoute {
  name: string;
  method: string;
  match: (path: string) => boolean;
  handler: HttpHandler;
}

interface WsRoute {
  name: string;
  match: (path: string) => boolean;
  handler: UpgradeHandler;
}

const CORS_HEADERS: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-headers":
    "authorization, content-type, apikey, x-client-info, x-supabase-api-version, prefer, accept-profile, content-profile",
  "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE, OPTIONS",
};

/** Strip a leading "/api" so every route is also served under that prefix. */
export function routePath(rawPath: string): string {
  if (rawPath === "/api") return "/";
  return rawPath.startsWith("/api/") ? rawPath.slice(4) : rawPath;
}

/** How a module's state is written to the state file and read back (default: as it is). */
export interface StateCodec<T> {
  save(value: T): unknown;
  load(saved: unknown): T;
}

const AS_IS: StateCodec<unknown> = { save: (v) => v, load: (v) => v };

export class Backend {
  private httpRoutes: HttpRoute[] = [];
  private wsRoutes: WsRoute[] = [];
  private scripts = new Map<string, unknown[]>();
  private state = new Map<string, unknown>();
  private codecs = new Map<string, StateCodec<unknown>>();
  /** What the state file held at start, per module, for modules not asked for yet. */
  private saved: Record<string, unknown> = {};
  private lastWritten = "";
  readonly log: LoggedRequest[] = [];
  /** Responses of each route whose connection is still open (a client that went away closes it). */
  private open = new Map<string, number>();
  private idleTimer?: NodeJS.Timeout;
  private stopHandlers: Array<() => void> = [];

  /**
   * With a state file, what the modules keep (accounts, sessions, résumé, snippets, tables)
   * is read from it at start and written back after every request, so a restart forgets
   * nothing. Without one, everything lives in memory only. An unreadable file throws: it is
   * never overwritten with an empty state.
   */
  constructor(
    private idleExitSeconds: number,
    private stateFile?: string,
  ) {
    if (stateFile) this.saved = readStateFile(stateFile);
    this.touch();
  }

  http(name: string, method: string, path: string | ((p: string) => boolean), handler: HttpHandler): void {
    const match = typeof path === "string" ? (p: string) => p === path : path;
    this.httpRoutes.push({ name, method, match, handler });
  }

  websocket(name: string, path: string, handler: UpgradeHandler): void {
    this.wsRoutes.push({ name, match: (p) => p === path, handler });
  }

  /** Per-route state a module keeps between requests (users, sessions, ...); cleared by reset. */
  store<T>(key: string, init: () => T, codec?: StateCodec<T>): T {
    if (!this.state.has(key)) {
      const c = (codec ?? AS_IS) as StateCodec<unknown>;
      this.codecs.set(key, c);
      this.state.set(key, key in this.saved ? c.load(this.saved[key]) : init());
      delete this.saved[key];
    }
    return this.state.get(key) as T;
  }

  /** Writes the state file when the state changed since the last write. */
  persist(): void {
    if (!this.stateFile) return;
    const modules: Record<string, unknown> = { ...this.saved };
    for (const [key, value] of this.state) modules[key] = this.codecs.get(key)!.save(value);
    const text = JSON.stringify({ version: STATE_VERSION, modules });
    if (text === this.lastWritten) return;
    writePrivateFile(this.stateFile, text);
    this.lastWritten = text;
  }

  nextStep<T>(route: string): T | undefined {
    const queue = this.scripts.get(route);
    return queue && queue.length ? (queue.shift() as T) : undefined;
  }

  onStop(fn: () => void): void {
    this.stopHandlers.push(fn);
  }

  stop(): void {
    for (const fn of this.stopHandlers) fn();
  }

  private touch(): void {
    if (this.idleTimer) clearTimeout(this.idleTimer);
    if (this.idleExitSeconds > 0) {
      this.idleTimer = setTimeout(() => this.stop(), this.idleExitSeconds * 1000);
      this.idleTimer.unref();
    }
  }

  handleUpgrade(req: http.IncomingMessage, socket: Duplex, head: Buffer): void {
    this.touch();
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = routePath(url.pathname);
    const route = this.wsRoutes.find((r) => r.match(path));
    if (!route) {
      socket.end("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    const entry: LoggedRequest = {
      route: route.name,
      method: "GET",
      path: url.pathname,
      headers: req.headers,
      body: "",
      events: [],
    };
    this.log.push(entry);
    route.handler(req, socket, head, entry);
  }

  async handle(req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
    this.touch();
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks).toString("utf8");
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    for (const [k, v] of Object.entries(CORS_HEADERS)) res.setHeader(k, v);
    if (req.method === "OPTIONS") {
      res.writeHead(204).end();
      return;
    }
    const json = (status: number, value: unknown) => {
      res.writeHead(status, { "content-type": "application/json" }).end(JSON.stringify(value));
    };
    if (url.pathname.startsWith("/__control/")) {
      this.control(url.pathname, body, json);
      return;
    }
    const path = routePath(url.pathname);
    const route = this.httpRoutes.find((r) => r.method === req.method && r.match(path));
    if (!route) {
      json(404, { error: "not found", path: url.pathname });
      return;
    }
    const log: LoggedRequest = {
      route: route.name,
      method: req.method ?? "",
      path: url.pathname,
      headers: req.headers,
      body,
      events: [],
    };
    this.log.push(log);
    this.open.set(route.name, (this.open.get(route.name) ?? 0) + 1);
    res.once("close", () => this.open.set(route.name, (this.open.get(route.name) ?? 1) - 1));
    try {
      await route.handler({
        req,
        res,
        path,
        query: url.searchParams,
        body,
        log,
        json,
        nextStep: () => this.nextStep(route.name),
      });
    } catch (error) {
      if (!res.headersSent) json(500, { error: String(error) });
      else res.destroy();
    }
    this.persist();
  }

  private control(path: string, body: string, json: (status: number, value: unknown) => void): void {
    if (path === "/__control/script") {
      const { route, steps } = JSON.parse(body || "{}") as { route: string; steps: unknown[] };
      const queue = this.scripts.get(route) ?? [];
      queue.push(...(steps ?? []));
      this.scripts.set(route, queue);
      json(200, { queued: queue.length });
    } else if (path === "/__control/reset") {
      this.scripts.clear();
      this.state.clear();
      this.saved = {};
      this.log.length = 0;
      this.persist();
      json(200, {});
    } else if (path === "/__control/log") {
      json(200, this.log);
    } else if (path === "/__control/open") {
      json(200, Object.fromEntries(this.open));
    } else if (path === "/__control/stop") {
      json(200, {});
      setTimeout(() => this.stop(), 10);
    } else {
      json(404, { error: "unknown control" });
    }
  }
}

const STATE_VERSION = 1;

function readStateFile(file: string): Record<string, unknown> {
  let text: string;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch (error) {
    if ((error as NodeJS.ErrnoException).code === "ENOENT") return {};
    throw new Error(`cannot read the state file ${file}: ${String(error)}`);
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = null;
  }
  const state = parsed as { version?: unknown; modules?: unknown } | null;
  if (!state || state.version !== STATE_VERSION || typeof state.modules !== "object" || !state.modules) {
    throw new Error(`the state file ${file} is not one this fake backend wrote; move it away to start afresh`);
  }
  return state.modules as Record<string, unknown>;
}

/** Written beside and renamed, readable by the user alone (it holds passwords and tokens). */
function writePrivateFile(file: string, text: string): void {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, text, { mode: 0o600 });
  fs.chmodSync(tmp, 0o600);
  fs.renameSync(tmp, file);
}
