// Runs the search tool through the shell: waiting for it, or following a long-running child.
import { programs } from "../shell/services";

export const GREPAI_PROGRAM = "grepai";

/** Runs grepai to its end and gives its standard output; a non-zero exit fails with its stderr. */
export type GrepaiExecute = (args: string[], cwd?: string) => Promise<string>;

export interface GrepaiChildEvents {
  onStdout(line: string): void;
  onStderr(line: string): void;
  onClose(code: number | null): void;
  onError(error: unknown): void;
}

export interface GrepaiChild {
  kill(): Promise<void>;
}

/** Starts grepai and reports its output and its end; gives a handle that stops it. */
export type GrepaiSpawn = (args: string[], cwd: string, events: GrepaiChildEvents) => Promise<GrepaiChild>;

export const shellExecute: GrepaiExecute = async (args, cwd) => {
  const result = await programs.execute(GREPAI_PROGRAM, args, cwd);
  if (result.code !== 0) throw new Error(`Shell command failed (exit ${result.code}): ${result.stderr}`);
  return result.stdout;
};

export const shellSpawn: GrepaiSpawn = (args, cwd, events) => programs.spawn(GREPAI_PROGRAM, args, cwd, events);
