// Answers the shell's SQL service commands from a real SQLite database (better-sqlite3) that
// carries the same migration files as the shell.
import fs from "node:fs";
import path from "node:path";
import Database from "better-sqlite3";
import type { FakeShell } from "../shell/fake";

const MIGRATIONS_DIR = process.env.PELLARO_MIGRATIONS_DIR ?? path.resolve(__dirname, "../../../src/db/migrations");

export function migrationFiles(): string[] {
  if (!fs.existsSync(MIGRATIONS_DIR)) return [];
  return fs
    .readdirSync(MIGRATIONS_DIR)
    .filter((f) => f.endsWith(".sql"))
    .sort()
    .map((f) => path.join(MIGRATIONS_DIR, f));
}

export function attachSqlite(shell: FakeShell): Database.Database {
  const db = new Database(":memory:");
  for (const file of migrationFiles()) db.exec(fs.readFileSync(file, "utf8"));
  shell.on("plugin:sql|load", (args: Record<string, unknown>) => args.db);
  shell.on("plugin:sql|close", true);
  shell.on("plugin:sql|select", ({ query, values }: Record<string, unknown>) =>
    db.prepare(String(query)).all(...(values as unknown[])),
  );
  shell.on("plugin:sql|execute", ({ query, values }: Record<string, unknown>) => {
    const result = db.prepare(String(query)).run(...(values as unknown[]));
    return { rowsAffected: result.changes, lastInsertId: Number(result.lastInsertRowid) };
  });
  return db;
}
