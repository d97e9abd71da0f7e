// Typed helpers for the shell's service commands ("plugin:<service>|<command>").
//
// Argument and result shapes (the native services implement exactly these):
//
//   plugin:sql|load      {db: "sqlite:pellaro.db"}                      -> string (the db name, used as handle)
//   plugin:sql|execute   {db, query: string, values: SqlValue[]}        -> {rowsAffected: number, lastInsertId: number}
//   plugin:sql|select    {db, query: string, values: SqlValue[]}        -> Array<Record<column, SqlValue>>
//   plugin:sql|close     {db}                                           -> boolean
//        Each window holds its own connection per db name; statements of one window run on that
//        connection in the order they arrive, so BEGIN IMMEDIATE ... COMMIT spans several calls.
//        Placeholders are positional "?"; values are always bound, never spliced into the text.
//        SqlValue: string | number | null | boolean (true/false bound as 1/0).
//   plugin:keychain|save_item   {key: string, value: string}            -> null
//   plugin:keychain|get_item    {key: string}                           -> string | null (null: no item)
//   plugin:keychain|remove_item {key: string}                           -> null (absent item is not an error)
//        Fails (rejects) when no secret store is reachable.
//   plugin:opener|open_url      {url: string}                           -> null
//   plugin:autostart|enable     {}                                      -> null
//   plugin:autostart|disable    {}                                      -> null
//   plugin:autostart|is_enabled {}                                      -> boolean
//   plugin:window|get_all_windows        {}                             -> string[] (window labels)
//   plugin:window|set_content_protected  {label: string, value: boolean} -> null
//   plugin:window|start_dragging         {label: string}                -> null
//   plugin:posthog|get_config / get_distinct_id: not registered by the shell (always fail).
//
// Event listen/unlisten go through `listen` of the bridge, not through these helpers.
import { getCurrentWindowLabel, invoke, listen } from "./bridge";

export type SqlValue = string | number | null | boolean;

export interface SqlExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export const sql = {
  load: (db: string) => invoke<string>("plugin:sql|load", { db }),
  execute: (db: string, query: string, values: SqlValue[] = []) =>
    invoke<SqlExecuteResult>("plugin:sql|execute", { db, query, values }),
  select: <T = Record<string, unknown>>(db: string, query: string, values: SqlValue[] = []) =>
    invoke<T[]>("plugin:sql|select", { db, query, values }),
  close: (db: string) => invoke<boolean>("plugin:sql|close", { db }),
};

export const keychain = {
  saveItem: (key: string, value: string) => invoke<null>("plugin:keychain|save_item", { key, value }),
  getItem: (key: string) => invoke<string | null>("plugin:keychain|get_item", { key }),
  removeItem: (key: string) => invoke<null>("plugin:keychain|remove_item", { key }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
};

export const autostart = {
  enable: () => invoke<null>("plugin:autostart|enable", {}),
  disable: () => invoke<null>("plugin:autostart|disable", {}),
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled", {}),
};

export const windows = {
  getAllWindows: () => invoke<string[]>("plugin:window|get_all_windows", {}),
  setContentProtected: (label: string, value: boolean) =>
    invoke<null>("plugin:window|set_content_protected", { label, value }),
  startDragging: (label: string = getCurrentWindowLabel()) => invoke<null>("plugin:window|start_dragging", { label }),
};

/** Turns content protection on or off for every window of the application. */
export async function setContentProtectionForAllWindows(value: boolean): Promise<void> {
  const labels = await windows.getAllWindows();
  await Promise.all(labels.map((label) => windows.setContentProtected(label, value)));
}

// plugin:shell|execute {program, args, options: {cwd?}} -> {code, signal, stdout, stderr}
// plugin:shell|spawn   {program, args, options: {cwd?}} -> pid; events "shell-child://<pid>"
//                      {event: "Stdout"|"Stderr", payload: line} | {event: "Error", payload: message}
//                      | {event: "Terminated", payload: {code, signal}} (always the last)
// plugin:shell|kill    {pid}                            -> null
export interface ProgramOutput {
  code: number | null;
  signal: number | null;
  stdout: string;
  stderr: string;
}

export interface ChildEvents {
  onStdout(line: string): void;
  onStderr(line: string): void;
  onClose(code: number | null): void;
  onError(message: string): void;
}

export interface SpawnedChild {
  pid: number;
  kill(): Promise<void>;
}

type ChildEvent =
  | { event: "Stdout" | "Stderr" | "Error"; payload: string }
  | { event: "Terminated"; payload: { code: number | null; signal: number | null } };

export const programs = {
  execute: (program: string, args: string[], cwd?: string) =>
    invoke<ProgramOutput>("plugin:shell|execute", { program, args, options: cwd ? { cwd } : {} }),

  /** Starts a program and forwards its output lines and its end to `events`. */
  async spawn(program: string, args: string[], cwd: string | undefined, events: ChildEvents): Promise<SpawnedChild> {
    const pid = await invoke<number>("plugin:shell|spawn", { program, args, options: cwd ? { cwd } : {} });
    const unlisten = await listen<ChildEvent>(`shell-child://${pid}`, ({ payload }) => {
      if (payload.event === "Stdout") events.onStdout(payload.payload);
      else if (payload.event === "Stderr") events.onStderr(payload.payload);
      else if (payload.event === "Error") events.onError(payload.payload);
      else if (payload.event === "Terminated") {
        unlisten();
        events.onClose(payload.payload.code);
      }
    });
    return { pid, kill: () => invoke<null>("plugin:shell|kill", { pid }).then(() => undefined) };
  },
};
