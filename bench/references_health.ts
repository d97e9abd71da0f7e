// A whole reference health check (grepai version + init + workspace status, the folder
// snapshot and the drift check of every document) over 500 documents, against the 3 s the
// context library allows for it. Runs the page's own store code under Node: the shell
// commands it calls are answered by the real grepai program (child processes), a real SQLite
// database with the app's migrations, and file operations with the shell's rules.
//
//   node_modules/.bin/tsx bench/references_health.ts [path/to/grepai]   (default build/bin/grepai)
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { FakeShell } from "../web/src/shell/fake";

const DOCUMENTS = 500;
const BUDGET_MS = 3000;
const RUNS = 5;

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
process.env.PELLARO_MIGRATIONS_DIR ??= path.join(repo, "src/db/migrations");
const { attachSqlite } = await import("../web/src/test/sqliteShell");
const grepai = path.resolve(process.argv[2] ?? path.join(repo, "build/bin/grepai"));
if (!fs.existsSync(grepai)) {
  console.error(`missing ${grepai} (cmake --build build --target grepai)`);
  process.exit(1);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "pellaro-bench-refs-"));
const refs = path.join(work, "references");
fs.mkdirSync(refs);
const children = new Set<ReturnType<typeof spawn>>();
const cleanup = () => {
  for (const child of children) child.kill("SIGTERM");
  fs.rmSync(work, { recursive: true, force: true });
};
process.on("exit", cleanup);

// --- the shell, answered for real
const shell = new FakeShell("main");
(globalThis as unknown as { window: unknown }).window = { __SHELL__: shell };
const db = attachSqlite(shell);
const fileOf = (id: string, raw: string) => path.join(refs, `${id}.${raw === "markdown" ? "md" : "txt"}`);
shell.on("get_references_dir", refs);
shell.on("read_reference_file", ({ documentId, rawFormat }: Record<string, unknown>) => {
  const file = fileOf(String(documentId), String(rawFormat));
  return fs.existsSync(file) ? fs.readFileSync(file, "utf8") : null;
});
shell.on("write_reference_file", ({ documentId, content, rawFormat }: Record<string, unknown>) =>
  fs.writeFileSync(fileOf(String(documentId), String(rawFormat)), String(content)),
);
shell.on("remove_reference_file", ({ documentId }: Record<string, unknown>) => {
  for (const ext of ["md", "txt"]) fs.rmSync(path.join(refs, `${documentId}.${ext}`), { force: true });
  return null;
});
shell.on("repair_references_index", () => []);
shell.on("get_references_snapshot", () => {
  const files = fs
    .readdirSync(refs, { withFileTypes: true })
    .filter((e) => e.isFile())
    .map((e) => {
      const full = path.join(refs, e.name);
      const stat = fs.statSync(full);
      const bytes = fs.readFileSync(full);
      const dot = e.name.lastIndexOf(".");
      return {
        fileName: e.name,
        extension: dot > 0 ? e.name.slice(dot + 1) : "",
        sizeBytes: stat.size,
        modifiedAt: Math.trunc(stat.mtimeMs),
        bytes,
      };
    });
  const groups: Array<{ fileNames: string[]; sizeBytes: number }> = [];
  const taken = new Set<number>();
  files.forEach((f, i) => {
    if (taken.has(i)) return;
    const names = [f.fileName];
    for (let j = i + 1; j < files.length; j++) {
      if (!taken.has(j) && files[j].sizeBytes === f.sizeBytes && files[j].bytes.equals(f.bytes)) {
        taken.add(j);
        names.push(files[j].fileName);
      }
    }
    if (names.length > 1) groups.push({ fileNames: names.sort(), sizeBytes: f.sizeBytes });
  });
  return {
    files: files.map(({ bytes: _b, ...rest }) => rest).sort((a, b) => (a.fileName < b.fileName ? -1 : 1)),
    duplicateFileGroups: groups,
  };
});
const run = promisify(execFile);
shell.on("plugin:shell|execute", async ({ args, options }: Record<string, unknown>) => {
  try {
    const { stdout, stderr } = await run(grepai, args as string[], { cwd: (options as { cwd?: string }).cwd });
    return { code: 0, signal: null, stdout, stderr };
  } catch (error) {
    const e = error as { code?: number; stdout?: string; stderr?: string };
    return {
      code: typeof e.code === "number" ? e.code : 1,
      signal: null,
      stdout: e.stdout ?? "",
      stderr: e.stderr ?? "",
    };
  }
});
shell.on("plugin:shell|spawn", ({ args, options }: Record<string, unknown>) => {
  const child = spawn(grepai, args as string[], { cwd: (options as { cwd?: string }).cwd });
  children.add(child);
  const pid = child.pid!;
  const lines = (kind: string) => (chunk: Buffer) =>
    chunk
      .toString()
      .split("\n")
      .filter(Boolean)
      .forEach((line) => shell.emit(`shell-child://${pid}`, { event: kind, payload: line }));
  child.stdout.on("data", lines("Stdout"));
  child.stderr.on("data", lines("Stderr"));
  child.on("exit", (code, signal) => {
    children.delete(child);
    shell.emit(`shell-child://${pid}`, { event: "Terminated", payload: { code, signal: signal ? 9 : null } });
  });
  return pid;
});
shell.on("plugin:shell|kill", ({ pid }: Record<string, unknown>) => {
  for (const child of children) if (child.pid === pid) child.kill("SIGKILL");
  return null;
});

// --- 500 documents of a few kilobytes each
const words = "plan risk launch supplier budget review hire roadmap metric customer design test ship".split(" ");
const now = Date.now();
const insert = db.prepare(
  "INSERT INTO context_documents (document_id, user_scope_id, title, source_type, raw_format, content, is_enabled, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?)",
);
for (let i = 0; i < DOCUMENTS; i++) {
  const paragraphs = Array.from({ length: 12 }, (_, p) =>
    Array.from({ length: 40 }, (_, w) => words[(i * 7 + p * 3 + w) % words.length]).join(" "),
  );
  const content = `# Document ${i}\n\n${paragraphs.join("\n\n")}\n\nunique-token-${i}\n`;
  insert.run(`doc-${i}`, "local-user", `Document ${i}`, "note", "markdown", content, now, now);
  fs.writeFileSync(fileOf(`doc-${i}`, "markdown"), content);
}

const { createGrepaiReferenceStore } = await import("../web/src/references/referenceStore");
const { createGrepaiLifecycleManager } = await import("../web/src/references/grepaiLifecycle");
const { shellExecute, shellSpawn } = await import("../web/src/references/grepaiShell");
const { createShellReferenceFileManager } = await import("../web/src/references/referenceFiles");
const { createContextDocumentMetadataStore } = await import("../web/src/db/contextDocuments");

const store = createGrepaiReferenceStore(
  createGrepaiLifecycleManager(refs, shellExecute, shellSpawn),
  createContextDocumentMetadataStore(),
  createShellReferenceFileManager(),
);

async function timed() {
  const calls = shell.calls.length;
  const start = performance.now();
  const health = await store.getReferenceHealth("local-user");
  return { ms: performance.now() - start, calls: shell.calls.length - calls, health };
}

const cold = await timed(); // first check: init, starts the watcher
await new Promise((r) => setTimeout(r, 1500)); // let the watcher's initial scan finish
const warm: number[] = [];
let last = cold;
for (let i = 0; i < RUNS; i++) {
  last = await timed();
  warm.push(last.ms);
}
warm.sort((a, b) => a - b);
const median = warm[Math.floor(warm.length / 2)];
const fmt = (ms: number) => `${ms.toFixed(0)} ms`;
console.log(`reference health check, ${DOCUMENTS} documents (grepai ${grepai})`);
console.log(
  `  first check (init, watcher start):  ${fmt(cold.ms)}  = ${(cold.ms / BUDGET_MS).toFixed(2)} of the 3 s budget`,
);
console.log(
  `  later checks, median of ${RUNS}:         ${fmt(median)}  = ${(median / BUDGET_MS).toFixed(2)} of the 3 s budget`,
);
console.log(
  `  shell calls per check: ${last.calls}; status ${last.health.status}; files ${last.health.materializedFiles.length}`,
);
process.exit(last.health.materializedFiles.length === DOCUMENTS && median < BUDGET_MS ? 0 : 1);
