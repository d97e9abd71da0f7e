import { beforeEach, describe, expect, it, vi } from "vitest";
import { createContextDocumentMetadataStore, type ContextDocumentInput } from "../db/contextDocuments";
import { resetDatabaseForTests } from "../db/database";
import { installFakeShell, type FakeShell } from "../shell/fake";
import type { ReferenceSnapshot } from "../shell/commands";
import { attachSqlite, migrationFiles } from "../test/sqliteShell";
import {
  createGrepaiLifecycleManager,
  MAX_SEARCH_QUERY_CHARS,
  parseLastIndexedAt,
  type GrepaiLifecycleManager,
  type GrepaiToolHealth,
} from "./grepaiLifecycle";
import type { GrepaiChildEvents, GrepaiSpawn } from "./grepaiShell";
import type { ReferenceFileManager } from "./referenceFiles";
import { extractDocumentIdFromPath, extractReferenceIndexStats, repairReferenceFileDrift } from "./referenceHealth";
import {
  createGrepaiReferenceStore,
  getContextReferenceStore,
  initContextReferenceStore,
  resetContextReferenceStoreForTests,
} from "./referenceStore";
import { createWatcherClaimWith } from "./watcherClaim";

// The shell's migration files are the schema; without them the SQLite store tests would prove nothing.
if (migrationFiles().length === 0) throw new Error("src/db/migrations/*.sql not found: the store tests need them");

const flush = () => new Promise((r) => setTimeout(r, 0));
const SCOPE = "local-user";

const doc = (documentId: string, over: Partial<ContextDocumentInput> = {}): ContextDocumentInput => ({
  documentId,
  userScopeId: SCOPE,
  title: `Title ${documentId}`,
  sourceType: "note",
  rawFormat: "markdown",
  content: `# ${documentId}\nbody of ${documentId}`,
  isEnabled: true,
  ...over,
});

/** Reference files in memory, with the shell's rules: remove takes both extensions. */
function memoryFiles(initial: Record<string, string> = {}) {
  const files = new Map(Object.entries(initial));
  const name = (id: string, raw: string) => `${id}.${raw === "markdown" ? "md" : "txt"}`;
  const manager: Required<ReferenceFileManager> & { files: Map<string, string>; repaired: number } = {
    files,
    repaired: 0,
    writeReferenceFile: async (id, content, raw) => void files.set(name(id, raw), content),
    removeReferenceFile: async (id) => {
      files.delete(`${id}.md`);
      files.delete(`${id}.txt`);
    },
    readReferenceFile: async (id, raw) => files.get(name(id, raw)) ?? null,
    repairReferenceIndex: async () => {
      manager.repaired++;
      return ["index.gob", "symbols.gob"];
    },
    getReferenceSnapshot: async (): Promise<ReferenceSnapshot> => ({
      files: [...files.keys()].sort().map((fileName) => ({
        fileName,
        extension: fileName.includes(".") ? fileName.slice(fileName.lastIndexOf(".") + 1) : "",
        sizeBytes: files.get(fileName)!.length,
        modifiedAt: 1_000,
      })),
      duplicateFileGroups: [],
    }),
  };
  return manager;
}

const health = (over: Partial<GrepaiToolHealth> = {}): GrepaiToolHealth => ({
  binaryAvailable: true,
  embedderReady: true,
  initialized: true,
  watcherRunning: true,
  status: "ready",
  lastIndexedAt: 5_000,
  watcherLogs: [],
  ...over,
});

function fakeGrepai(healths: GrepaiToolHealth[] = [health()]) {
  const calls = { checkHealth: 0, refreshWatcher: 0 };
  const manager: GrepaiLifecycleManager & { calls: typeof calls; hits: unknown[] } = {
    calls,
    hits: [],
    checkHealth: async () => healths[Math.min(calls.checkHealth++, healths.length - 1)],
    initialize: async () => {},
    refreshWatcher: async () => void calls.refreshWatcher++,
    search: async () => manager.hits as never,
  };
  return manager;
}

/** A spawn whose children are driven by the test. */
function scriptedSpawn() {
  const children: Array<{ events: GrepaiChildEvents; killed: boolean }> = [];
  const spawn: GrepaiSpawn = async (_args, _cwd, events) => {
    const child = { events, killed: false };
    children.push(child);
    return { kill: async () => void (child.killed = true) };
  };
  return { spawn, children };
}

const okExecute = async (args: string[]) => (args[0] === "workspace" ? "Last updated: 2026-03-04 05:06:07\n" : "");

describe("grepai output", () => {
  it.each([
    ["notes/abc.md", "abc"],
    ["/root/references/abc.txt", "abc"],
    [".hidden", ".hidden"],
    ["plain", "plain"],
    ["v1.2.md", "v1.2"],
    ["folder/", ""],
  ])("hit path %s names document %s", (path, id) => expect(extractDocumentIdFromPath(path)).toBe(id));

  it.each([
    ["Last updated: 2026-03-04 05:06:07", new Date(2026, 2, 4, 5, 6, 7).getTime()],
    [
      "Workspace: refs\nLAST UPDATED:   2026-03-04\t05:06:07  \nLast updated: 2020-01-01 00:00:00",
      new Date(2026, 2, 4, 5, 6, 7).getTime(),
    ],
    ["last updated: never", undefined],
    ["Last updated: 2026-3-4 05:06:07", undefined],
    ["Last updated: 2026-02-30 05:06:07", undefined],
    ["Index: 3 files", undefined],
  ])("status %j gives %s", (output, time) => expect(parseLastIndexedAt(output)).toBe(time));

  it("reads the index statistics from the last scan lines of the log", () => {
    const line = (timestamp: number, message: string) => ({ timestamp, stream: "stdout" as const, message });
    expect(extractReferenceIndexStats([line(1, "nothing here")])).toBeUndefined();
    expect(
      extractReferenceIndexStats([
        line(1, "Initial scan complete: 1 files indexed, 2 chunks created, 0 files removed, 0 skipped"),
        line(2, "initial SCAN complete:3 files indexed, 9 chunks created, 1 files removed, 2 skipped"),
        line(3, "Symbol index built: 12 symbols extracted"),
      ]),
    ).toEqual({
      filesIndexed: 3,
      chunksCreated: 9,
      filesRemoved: 1,
      filesSkipped: 2,
      lastScanAt: 2,
      symbolsExtracted: 12,
    });
  });
});

describe("grepai lifecycle", () => {
  it("keeps the last 50 log lines", async () => {
    const { spawn, children } = scriptedSpawn();
    const grepai = createGrepaiLifecycleManager("/refs", okExecute, spawn);
    await grepai.initialize();
    for (let i = 1; i <= 51; i++) children[0].events.onStdout(`line ${i}`);
    children[0].events.onStdout("   "); // blank lines are dropped
    const logs = (await grepai.checkHealth()).watcherLogs;
    expect(logs).toHaveLength(50);
    expect(logs[0].message).toBe("line 2");
    expect(logs[49].message).toBe("line 51");
  });

  it("waits for a killed watcher to exit before starting the next", async () => {
    const { spawn, children } = scriptedSpawn();
    const grepai = createGrepaiLifecycleManager("/refs", okExecute, spawn, { watcherExitTimeoutMs: 60_000 });
    await grepai.initialize();
    let restarted = false;
    const restart = grepai.refreshWatcher().then(() => (restarted = true));
    await flush();
    expect([children.length, children[0].killed, restarted]).toEqual([1, true, false]);
    children[0].events.onClose(null);
    await restart;
    expect(children).toHaveLength(2);
  });

  it("ignores the late close of a watcher killed on refresh, not the close of the new one", async () => {
    const { spawn, children } = scriptedSpawn();
    const grepai = createGrepaiLifecycleManager("/refs", okExecute, spawn, { watcherExitTimeoutMs: 0 });
    await grepai.initialize();
    await grepai.refreshWatcher();
    expect(children.map((c) => c.killed)).toEqual([true, false]);

    children[0].events.onStderr("Error: watcher interrupted");
    children[0].events.onClose(null);
    let h = await grepai.checkHealth();
    expect([h.watcherRunning, h.status, h.lastError]).toEqual([true, "ready", undefined]);
    expect(children).toHaveLength(2); // no third start

    children[1].events.onClose(1);
    h = await grepai.checkHealth(); // the health check starts it again
    expect(h.watcherLogs.map((l) => l.message)).toContain("grepai watch exited with code 1");
    expect(children).toHaveLength(3);
  });

  it("reports a missing tool, a failed init and a watcher that cannot start", async () => {
    const missing = createGrepaiLifecycleManager("/refs", async () => {
      throw new Error("program not found: grepai");
    });
    expect(await missing.checkHealth()).toMatchObject({ status: "missing_binary", binaryAvailable: false });

    const noInit = createGrepaiLifecycleManager("/refs", async (args) => {
      if (args[0] === "init") throw new Error("Shell command failed (exit 1): read-only");
      return "";
    });
    expect(await noInit.checkHealth()).toMatchObject({
      status: "needs_init",
      initialized: false,
      watcherRunning: false,
    });

    const noWatch = createGrepaiLifecycleManager("/refs", okExecute, async () => {
      throw new Error("spawn refused");
    });
    const h = await noWatch.checkHealth();
    expect(h).toMatchObject({
      status: "degraded",
      lastError: "spawn refused",
      lastIndexedAt: new Date(2026, 2, 4, 5, 6, 7).getTime(),
    });
    expect(h.watcherLogs.at(-1)?.message).toBe("grepai watch failed to start: spawn refused");
  });

  it("passes the query as one argument and reads path or file_path", async () => {
    const execute = vi.fn(async (args: string[]) =>
      args[0] === "search"
        ? JSON.stringify([
            { path: "a.md", content: "x", score: 2 },
            { file_path: "b.txt", score: 1 },
          ])
        : "",
    );
    const grepai = createGrepaiLifecycleManager("/refs", execute);
    expect(await grepai.search("-x; rm 'y'", 5)).toEqual([
      { path: "a.md", content: "x", score: 2 },
      { path: "b.txt", content: "", score: 1 },
    ]);
    expect(execute).toHaveBeenLastCalledWith(["search", "-x; rm 'y'", "--limit", "5", "--json"], "/refs");
    // A question of pages is cut to a query the command line can carry, whole characters only.
    const long = "a".repeat(MAX_SEARCH_QUERY_CHARS - 1) + "😀" + "b".repeat(200_000);
    await grepai.search(long, 5);
    expect(execute.mock.lastCall?.[0][1]).toBe("a".repeat(MAX_SEARCH_QUERY_CHARS - 1));
    execute.mockResolvedValueOnce('{"hits": []}');
    expect(await grepai.search("q", 5)).toEqual([]);
    execute.mockResolvedValueOnce("not json");
    await expect(grepai.search("q", 5)).rejects.toThrow();
  });
});

/** Web Locks of one browser, in memory: `pageGone` frees a holder, as a closed page does. */
function memoryLocks() {
  const holders = new Map<string, number>();
  const queues = new Map<string, Array<{ page: number; grant: () => void }>>();
  const channels: Array<{ onmessage: ((e: MessageEvent) => void) | null; postMessage(m: unknown): void }> = [];
  const page = (n: number) => {
    const channel = {
      onmessage: null as ((e: MessageEvent) => void) | null,
      postMessage: (m: unknown) =>
        channels.filter((c) => c !== channel).forEach((c) => c.onmessage?.({ data: m } as MessageEvent)),
    };
    channels.push(channel);
    const locks = {
      request: (name: string, a: unknown, b?: unknown) => {
        const ifAvailable = typeof a === "object" && (a as { ifAvailable: boolean }).ifAvailable;
        const callback = (b ?? a) as (lock: unknown) => unknown;
        if (!holders.has(name)) {
          holders.set(name, n);
          return Promise.resolve(callback({ name }));
        }
        if (ifAvailable) return Promise.resolve(callback(null));
        return new Promise((resolve) => {
          const queue = queues.get(name) ?? [];
          queue.push({ page: n, grant: () => resolve(callback({ name })) });
          queues.set(name, queue);
        });
      },
    };
    return { locks, channel };
  };
  const pageGone = (n: number) => {
    for (const [name, holder] of holders) {
      if (holder !== n) continue;
      const next = queues.get(name)?.shift();
      if (next) {
        holders.set(name, next.page);
        next.grant();
      } else holders.delete(name);
    }
  };
  return { page, pageGone };
}

describe("one watcher per folder across windows", () => {
  it("runs one watch, forwards restarts to its window and takes over when that window goes", async () => {
    const browser = memoryLocks();
    const { spawn, children } = scriptedSpawn();
    const windowA = createGrepaiLifecycleManager("/refs", okExecute, spawn, {
      claim: createWatcherClaimWith(browser.page(1), "/refs"),
      watcherExitTimeoutMs: 0,
    });
    const windowB = createGrepaiLifecycleManager("/refs", okExecute, spawn, {
      claim: createWatcherClaimWith(browser.page(2), "/refs"),
    });
    await Promise.all([windowA.initialize(), windowB.initialize()]);
    expect(children).toHaveLength(1);
    expect((await windowB.checkHealth()).watcherRunning).toBe(true);
    await windowB.search("q", 5).catch(() => {}); // a search does not start a second one
    expect(children).toHaveLength(1);

    await windowB.refreshWatcher();
    await flush();
    expect(children.map((c) => c.killed)).toEqual([true, false]);

    browser.pageGone(1);
    await flush();
    expect(children).toHaveLength(3);
    expect((await windowB.checkHealth()).watcherLogs.map((l) => l.message)).toContain("grepai watch started");
  });
});

describe("health in the window that does not run the watcher", () => {
  it("is the watcher window's: its running state, its errors and its scan lines", async () => {
    const browser = memoryLocks();
    const { spawn, children } = scriptedSpawn();
    const windowA = createGrepaiLifecycleManager("/refs", okExecute, spawn, {
      claim: createWatcherClaimWith(browser.page(1), "/refs"),
    });
    const windowB = createGrepaiLifecycleManager("/refs", okExecute, spawn, {
      claim: createWatcherClaimWith(browser.page(2), "/refs"),
      sharedStateTimeoutMs: 50,
    });
    await windowA.initialize();
    await windowB.initialize();
    expect(children).toHaveLength(1);
    children[0].events.onStdout("Initial scan complete: 3 files indexed, 5 chunks created, 0 files removed, 1 skipped");
    children[0].events.onStderr("Error: embedder unreachable");

    const seen = await windowB.checkHealth();
    expect(seen).toMatchObject({ watcherRunning: true, lastError: "Error: embedder unreachable" });
    expect(extractReferenceIndexStats(seen.watcherLogs)).toMatchObject({ filesIndexed: 3, filesSkipped: 1 });

    children[0].events.onClose(1);
    expect(await windowB.checkHealth()).toMatchObject({
      watcherRunning: false,
      status: "degraded",
      lastError: "grepai watch exited with code 1",
    });
    // Seeing no watcher, the other window asks the watcher's window for one, which starts it.
    await flush();
    expect(children).toHaveLength(2);
    expect((await windowB.checkHealth()).watcherRunning).toBe(true);
  });
});

describe("reference store over SQLite metadata", () => {
  let shell: FakeShell;
  const metadata = () => createContextDocumentMetadataStore();
  beforeEach(() => {
    resetDatabaseForTests();
    shell = installFakeShell();
    attachSqlite(shell);
  });

  it("keeps hits of enabled documents, numbered in order", async () => {
    const store = createGrepaiReferenceStore(fakeGrepai(), metadata(), memoryFiles());
    await store.upsertDocument(doc("abc"));
    await store.upsertDocument(doc("off", { isEnabled: false }));
    const grepai = fakeGrepai();
    grepai.hits = [
      { path: "notes/abc.md", content: "first", score: 3 },
      { path: "off.md", content: "disabled", score: 2 },
      { path: "gone.md", content: "no row", score: 2 },
      { path: "dir/", content: "no id", score: 1 },
      { path: "abc.md", content: "second", score: 1 },
    ];
    const searching = createGrepaiReferenceStore(grepai, metadata(), memoryFiles());
    expect(await searching.search(SCOPE, "q", 5)).toEqual([
      { excerptId: "abc-0", documentId: "abc", title: "Title abc", content: "first", score: 3, sourceType: "note" },
      { excerptId: "abc-1", documentId: "abc", title: "Title abc", content: "second", score: 1, sourceType: "note" },
    ]);
  });

  it("writes, disables, re-enables and deletes files, refreshing the watcher each time", async () => {
    const files = memoryFiles();
    const grepai = fakeGrepai();
    const store = createGrepaiReferenceStore(grepai, metadata(), files);
    await store.upsertDocument(doc("a", { rawFormat: "text", content: "plain" }));
    expect([...files.files]).toEqual([["a.txt", "plain"]]);
    await store.setDocumentEnabled(SCOPE, "a", false);
    expect(files.files.size).toBe(0);
    await store.setDocumentEnabled(SCOPE, "a", true);
    expect([...files.files.keys()]).toEqual(["a.txt"]);
    await store.deleteDocument(SCOPE, "a");
    expect(files.files.size).toBe(0);
    expect(await store.listDocuments(SCOPE)).toEqual([]);
    expect(grepai.calls.refreshWatcher).toBe(4);
  });

  it("repairs drift in one pass: stale extension, missing, stale text, orphan, disabled", async () => {
    const store = metadata();
    await store.upsert(doc("abc")); // markdown: belongs in abc.md
    await store.upsert(doc("changed", { content: "new text" }));
    await store.upsert(doc("off", { isEnabled: false }));
    const files = memoryFiles({
      "abc.txt": "old",
      "changed.md": "old text",
      "off.md": "x",
      "stray.md": "y",
      "notes.pdf": "z",
    });
    const report = await repairReferenceFileDrift({
      metadataStore: store,
      fileManager: files,
      snapshot: await files.getReferenceSnapshot(),
      userScopeId: SCOPE,
    });
    expect(report).toEqual({
      missingFiles: ["abc.md"],
      staleFiles: ["changed.md"],
      orphanFiles: ["abc.txt", "stray.md"],
      disabledFiles: ["off.md"],
      repairedFiles: expect.any(Array),
      repairErrors: [],
    });
    // Removals come first; the documents' own order (same timestamps) decides the rest.
    const repaired = report.repairedFiles;
    expect(repaired.slice(0, 3)).toEqual([
      "remove stale extension abc.txt",
      "remove disabled off.md",
      "remove orphan stray.md",
    ]);
    expect([...repaired.slice(3)].sort()).toEqual(["rewrite stale changed.md", "write missing abc.md"]);
    expect(Object.fromEntries(files.files)).toEqual({
      "abc.md": "# abc\nbody of abc",
      "changed.md": "new text",
      "notes.pdf": "z",
    });

    files.writeReferenceFile = async () => {
      throw new Error("disk full");
    };
    files.files.clear();
    const failed = await repairReferenceFileDrift({
      metadataStore: store,
      fileManager: files,
      snapshot: await files.getReferenceSnapshot(),
      userScopeId: SCOPE,
    });
    expect([...failed.repairErrors].sort()).toEqual([
      "write missing abc.md: disk full",
      "write missing changed.md: disk full",
    ]);
  });

  it("health: repairs drift, then reports a failed repair and a stale index as degraded", async () => {
    await metadata().upsert(doc("abc"));
    const files = memoryFiles();
    const grepai = fakeGrepai([health({ lastIndexedAt: 5_000 })]);
    const store = createGrepaiReferenceStore(grepai, metadata(), files);
    const repaired = await store.getReferenceHealth(SCOPE);
    expect(repaired.status).toBe("ready");
    expect(repaired.watcherLogs.at(-1)?.message).toBe("Repaired reference file drift: write missing abc.md");
    expect(grepai.calls).toEqual({ checkHealth: 2, refreshWatcher: 1 });
    expect(repaired.syncStats).toMatchObject({
      enabledDocuments: 1,
      materializedFiles: 1,
      missingFiles: 1,
      repairedFiles: 1,
      indexStale: false,
    });

    files.files.clear();
    files.writeReferenceFile = async () => {
      throw new Error("disk full");
    };
    const failed = await store.getReferenceHealth(SCOPE);
    expect([failed.status, failed.lastError]).toEqual([
      "degraded",
      "Uploaded-reference files could not be reconciled with SQLite metadata.",
    ]);

    const late = memoryFiles({ "abc.md": "# abc\nbody of abc" });
    const stale = createGrepaiReferenceStore(fakeGrepai([health({ lastIndexedAt: 0 })]), metadata(), late);
    expect(await stale.getReferenceHealth()).toMatchObject({
      status: "degraded",
      lastError: "Reference index is older than the materialized files on disk.",
      syncStats: undefined,
    });
  });

  it("repairs a corrupt index once and checks the health again", async () => {
    const corrupt = health({
      watcherLogs: [{ timestamp: 1, stream: "stderr", message: "Error: Failed To Decode Index: unexpected EOF" }],
    });
    const grepai = fakeGrepai([corrupt]); // the old line stays in the log afterwards
    const files = memoryFiles();
    const store = createGrepaiReferenceStore(grepai, metadata(), files, () => 10);
    const first = await store.getReferenceHealth();
    expect(files.repaired).toBe(1);
    expect(grepai.calls).toEqual({ checkHealth: 2, refreshWatcher: 1 });
    expect(first.watcherLogs.at(-1)?.message).toBe(
      "Repaired corrupt reference index by removing index.gob, symbols.gob",
    );
    await store.getReferenceHealth();
    expect(files.repaired).toBe(1);
  });
});

describe("the shared store", () => {
  beforeEach(() => resetContextReferenceStoreForTests());

  it("is built once for concurrent callers, and again after a failed build", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const shell = installFakeShell().fail("get_references_dir", "no app data directory");
    expect(await initContextReferenceStore()).toBeNull();
    expect(error).toHaveBeenCalledWith("[ContextReference] Failed to build reference store:", expect.anything());

    shell.on("get_references_dir", "/data/references");
    shell.on("plugin:shell|execute", { code: 0, signal: null, stdout: "", stderr: "" });
    shell.on("plugin:shell|spawn", 4242);
    const [a, b] = await Promise.all([initContextReferenceStore(), initContextReferenceStore()]);
    expect(a).not.toBeNull();
    expect(b).toBe(a);
    expect(getContextReferenceStore()).toBe(a);
    expect(shell.callsTo("get_references_dir")).toHaveLength(2);
    await flush();
    expect(shell.callsTo("plugin:shell|execute")[0].args).toEqual({
      program: "grepai",
      args: ["init"],
      options: { cwd: "/data/references" },
    });
    expect(shell.callsTo("plugin:shell|spawn")[0].args).toMatchObject({ args: ["watch"] });
  });

  it("turns a failed grepai run into the shell's failure text and follows a spawned watcher", async () => {
    const shell = installFakeShell();
    shell.on("get_references_dir", "/data/references");
    shell.on("plugin:shell|execute", ({ args }: Record<string, unknown>) =>
      (args as string[])[0] === "search"
        ? { code: 1, signal: null, stdout: "", stderr: "Error: failed to decode index: unexpected EOF" }
        : { code: 0, signal: null, stdout: "Last updated: 2026-03-04 05:06:07", stderr: "" },
    );
    shell.on("plugin:shell|spawn", 77);
    shell.on("plugin:shell|kill", null);
    const store = (await initContextReferenceStore())!;
    await expect(store.search(SCOPE, "q", 5)).rejects.toThrow(
      "Shell command failed (exit 1): Error: failed to decode index: unexpected EOF",
    );
    shell.emit("shell-child://77", {
      event: "Stdout",
      payload: "Initial scan complete: 2 files indexed, 3 chunks created, 0 files removed, 0 skipped",
    });
    shell.emit("shell-child://77", { event: "Terminated", payload: { code: 0, signal: null } });
    shell.on("plugin:shell|spawn", 78);
    shell.on("get_references_snapshot", { files: [], duplicateFileGroups: [] });
    shell.on("repair_references_index", []);
    const h = await store.getReferenceHealth();
    expect(h.indexStats).toMatchObject({ filesIndexed: 2, chunksCreated: 3 });
    expect(h.watcherLogs.map((l) => l.message)).toContain("grepai watch exited cleanly");
    expect(h.watcherRunning).toBe(true);
  });
});
