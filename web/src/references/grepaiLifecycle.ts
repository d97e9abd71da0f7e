// The grepai tool over the references folder: probing, init, the watcher process that keeps
// the index current, the last index time and searches. One per reference store.
import type { GrepaiChild, GrepaiExecute, GrepaiSpawn } from "./grepaiShell";
import type { SharedWatcherState, WatcherClaim } from "./watcherClaim";

export const WATCHER_LOG_LIMIT = 50;

export type WatcherLogStream = "lifecycle" | "stdout" | "stderr";

export interface WatcherLogLine {
  timestamp: number;
  stream: WatcherLogStream;
  message: string;
}

export type GrepaiStatus = "missing_binary" | "needs_init" | "ready" | "degraded";

export interface GrepaiToolHealth {
  binaryAvailable: boolean;
  embedderReady: boolean;
  initialized: boolean;
  watcherRunning: boolean;
  status: GrepaiStatus;
  lastIndexedAt?: number;
  lastError?: string;
  watcherLogs: WatcherLogLine[];
}

export interface GrepaiSearchHit {
  path: string;
  content: string;
  score: number;
}

export interface GrepaiLifecycleManager {
  checkHealth(): Promise<GrepaiToolHealth>;
  initialize(): Promise<void>;
  refreshWatcher(): Promise<void>;
  search(query: string, limit: number): Promise<GrepaiSearchHit[]>;
}

export interface GrepaiLifecycleOptions {
  now?: () => number;
  /** Shares one watcher among the windows; without it this manager runs its own. */
  claim?: WatcherClaim | null;
  /** How long a restart waits for the killed watcher to exit before starting the new one. */
  watcherExitTimeoutMs?: number;
  /** How long a health check in a window without the watcher waits for the watcher's window. */
  sharedStateTimeoutMs?: number;
}

export const SHARED_STATE_MISSING = "The window that runs the reference watcher did not report its state.";

export function isWatcherErrorLine(line: string): boolean {
  const lower = line.toLowerCase();
  return ["error:", "failed", "panic", "exception"].some((word) => lower.includes(word));
}

const STATUS_TIME = /^(\d{4})-(\d{2})-(\d{2})\s+(\d{2}):(\d{2}):(\d{2})$/;

/** The local time of the "Last updated:" line of `workspace status`, in milliseconds. */
export function parseLastIndexedAt(output: string): number | undefined {
  const line = output.split(/\r?\n/).find((l) => l.toLowerCase().startsWith("last updated:"));
  if (line === undefined) return undefined;
  const match = STATUS_TIME.exec(line.slice(line.indexOf(":") + 1).trim());
  if (!match) return undefined;
  const [y, mo, d, h, mi, s] = match.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, s);
  // reject dates that JavaScript rolls over (month 13, day 32, hour 25 ...)
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d || date.getHours() !== h) {
    return undefined;
  }
  return date.getTime();
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function toHits(parsed: unknown): GrepaiSearchHit[] {
  if (!Array.isArray(parsed)) return [];
  return parsed.map((item) => {
    const hit = (typeof item === "object" && item !== null ? item : {}) as Record<string, unknown>;
    const path = typeof hit.path === "string" ? hit.path : typeof hit.file_path === "string" ? hit.file_path : "";
    return {
      path,
      content: typeof hit.content === "string" ? hit.content : "",
      score: hit.score as number,
    };
  });
}

/**
 * A search query is cut to this many characters: the question is its query, and one command
 * argument above 128 KiB cannot be passed to a program at all (the search failed), while the
 * ranking gains nothing from pages of text.
 */
export const MAX_SEARCH_QUERY_CHARS = 4096;

export function boundedSearchQuery(query: string): string {
  if (query.length <= MAX_SEARCH_QUERY_CHARS) return query;
  let end = MAX_SEARCH_QUERY_CHARS;
  const code = query.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end--; // never half of a surrogate pair
  return query.slice(0, end);
}

export function createGrepaiLifecycleManager(
  referencesProjectRoot: string,
  shellExecute: GrepaiExecute,
  shellSpawn?: GrepaiSpawn | null,
  options: GrepaiLifecycleOptions = {},
): GrepaiLifecycleManager {
  const root = referencesProjectRoot;
  const now = options.now ?? Date.now;
  const claim = options.claim ?? null;
  const canSpawn = typeof shellSpawn === "function";
  const exitTimeoutMs = options.watcherExitTimeoutMs ?? 2000;
  const sharedStateTimeoutMs = options.sharedStateTimeoutMs ?? 500;

  let watcherRunning = false;
  let watcher: (GrepaiChild & { exited: Promise<void> }) | null = null;
  let watchedElsewhere = false;
  let pendingStart: Promise<boolean> | null = null;
  let pendingRestart: Promise<void> | null = null;
  let lastError: string | undefined;
  const logLines: WatcherLogLine[] = [];

  // The other windows learn this one's watcher state from its log changes. A burst of output
  // (the first scan) is told once, after it.
  let publishScheduled = false;
  const publishState = () => {
    if (!claim || publishScheduled) return;
    publishScheduled = true;
    setTimeout(() => {
      publishScheduled = false;
      claim.publishState({ running: watcherRunning, lastError, logs: [...logLines] });
    }, 0);
  };

  const log = (stream: WatcherLogStream, message: string) => {
    const text = message.trim();
    if (!text) return;
    logLines.push({ timestamp: now(), stream, message: text });
    if (logLines.length > WATCHER_LOG_LIMIT) logLines.splice(0, logLines.length - WATCHER_LOG_LIMIT);
    publishState();
  };

  // In a window whose watcher runs elsewhere: the latest state that window told.
  let shared: SharedWatcherState | null = null;
  let sharedWaiters: Array<() => void> = [];
  claim?.onState((state) => {
    shared = state;
    const waiting = sharedWaiters;
    sharedWaiters = [];
    waiting.forEach((wake) => wake());
  });
  claim?.onStateRequested(publishState);
  const readSharedState = async (): Promise<SharedWatcherState | null> => {
    if (!claim) return null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const answered = new Promise<void>((resolve) => sharedWaiters.push(resolve));
    claim.requestState();
    await Promise.race([answered, new Promise<void>((resolve) => (timer = setTimeout(resolve, sharedStateTimeoutMs)))]);
    clearTimeout(timer);
    return shared;
  };
  /** This window's log and the watcher window's, in time order, the last 50. */
  const mergedLogs = (other: SharedWatcherState | null) =>
    [...(other?.logs ?? []), ...logLines].sort((a, b) => a.timestamp - b.timestamp).slice(-WATCHER_LOG_LIMIT);

  const spawnWatcher = async (): Promise<boolean> => {
    log("lifecycle", `Starting grepai watch for ${root}`);
    // Events of a watcher that was replaced (killed on refresh) must not touch the new one.
    const token = {};
    let current: object | null = null;
    const isCurrent = () => current === token;
    let markExited = () => {};
    const exited = new Promise<void>((resolve) => (markExited = resolve));
    try {
      const child = await shellSpawn!(["watch"], root, {
        onStdout: (line) => log("stdout", line),
        onStderr: (line) => {
          const text = line.trim();
          if (!text) return;
          log("stderr", text);
          if (isWatcherErrorLine(text) && isCurrent()) lastError = text;
        },
        onClose: (code) => {
          markExited();
          if (!isCurrent()) return;
          current = null;
          watcherRunning = false;
          watcher = null;
          if (code === 0) {
            log("lifecycle", "grepai watch exited cleanly");
          } else {
            lastError = `grepai watch exited with code ${code ?? "null"}`;
            log("lifecycle", lastError);
          }
        },
        onError: (error) => {
          markExited();
          if (!isCurrent()) return;
          current = null;
          watcherRunning = false;
          watcher = null;
          lastError = messageOf(error);
          log("lifecycle", `grepai watch error: ${lastError}`);
        },
      });
      current = token;
      watcher = { kill: () => ((current = current === token ? null : current), child.kill()), exited };
      watcherRunning = true;
      lastError = undefined;
      log("lifecycle", "grepai watch started");
      return true;
    } catch (error) {
      watcherRunning = false;
      watcher = null;
      lastError = messageOf(error);
      log("lifecycle", `grepai watch failed to start: ${lastError}`);
      return false;
    }
  };

  const startWatcher = (): Promise<boolean> => {
    if (!canSpawn) return Promise.resolve(false);
    if (watcherRunning || watchedElsewhere) return Promise.resolve(true);
    if (pendingStart) return pendingStart;
    pendingStart = (async () => {
      if (claim && !(await claim.acquire())) {
        watchedElsewhere = true;
        log("lifecycle", `grepai watch for ${root} runs in another window`);
        return true;
      }
      return spawnWatcher();
    })().finally(() => {
      pendingStart = null;
    });
    return pendingStart;
  };

  claim?.onTakeover(() => {
    watchedElsewhere = false;
    log("lifecycle", "Taking over grepai watch from a closed window");
    void startWatcher();
  });
  claim?.onRestartRequested(() => void refreshWatcher());

  const refreshWatcher = (): Promise<void> => {
    if (!canSpawn) return Promise.resolve();
    if (watchedElsewhere) {
      claim?.requestRestart();
      return Promise.resolve();
    }
    if (pendingRestart) return pendingRestart;
    pendingRestart = (async () => {
      log("lifecycle", "Restarting grepai watch for references");
      const old = watcher;
      watcher = null;
      watcherRunning = false;
      if (old) {
        try {
          await old.kill();
          // grepai refuses a second watcher while the old one still holds the folder
          await Promise.race([old.exited, new Promise((r) => setTimeout(r, exitTimeoutMs))]);
        } catch (error) {
          log("lifecycle", `grepai watch kill failed: ${messageOf(error)}`);
        }
      }
      await startWatcher();
    })().finally(() => {
      pendingRestart = null;
    });
    return pendingRestart;
  };

  const probe = async () => {
    try {
      await shellExecute(["version"]);
      return true;
    } catch {
      return false;
    }
  };

  const readLastIndexedAt = async () => {
    try {
      return parseLastIndexedAt(await shellExecute(["workspace", "status"], root));
    } catch {
      return undefined;
    }
  };

  return {
    async checkHealth() {
      if (!(await probe())) {
        return {
          binaryAvailable: false,
          embedderReady: false,
          initialized: false,
          watcherRunning: false,
          status: "missing_binary",
          lastError,
          watcherLogs: [...logLines],
        };
      }
      let initialized = true;
      let status: GrepaiStatus = "ready";
      try {
        await shellExecute(["init"], root);
      } catch {
        initialized = false;
        status = "needs_init";
      }
      if (initialized && canSpawn && !watcherRunning && !watchedElsewhere) {
        if (!(await startWatcher()) && status === "ready") status = "degraded";
      }
      const lastIndexedAt = initialized ? await readLastIndexedAt() : undefined;
      if (watchedElsewhere) {
        // Only the watcher's window knows whether it runs, its errors and its scan lines. Without
        // an answer from it the watcher is not reported as running.
        const other = await readSharedState();
        const running = other?.running ?? false;
        // The window holding the folder's watch has none running (it exited, or that window never
        // started one): ask it to start one, so what is saved here gets indexed.
        if (!running) claim?.requestRestart();
        const error = other ? (other.lastError ?? lastError) : (lastError ?? SHARED_STATE_MISSING);
        return {
          binaryAvailable: true,
          embedderReady: status === "ready",
          initialized,
          watcherRunning: running,
          status: status === "ready" && !running ? "degraded" : status,
          lastIndexedAt,
          lastError: error,
          watcherLogs: mergedLogs(other),
        };
      }
      return {
        binaryAvailable: true,
        embedderReady: status === "ready",
        initialized,
        watcherRunning: canSpawn ? watcherRunning : status === "ready",
        status,
        lastIndexedAt,
        lastError,
        watcherLogs: [...logLines],
      };
    },

    async initialize() {
      await shellExecute(["init"], root);
      await startWatcher();
    },

    refreshWatcher,

    async search(query, limit) {
      if (canSpawn && !watcherRunning && !watchedElsewhere) await startWatcher();
      const output = await shellExecute(
        ["search", boundedSearchQuery(query), "--limit", String(Math.trunc(limit)), "--json"],
        root,
      );
      return toHits(JSON.parse(output));
    },
  };
}
