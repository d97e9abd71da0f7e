// Page side of the native bridge. The shell injects `window.__SHELL__` at document start in
// every window it creates; a page opened in a plain browser has no bridge (label "browser",
// every command fails).

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

export interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<UnlistenFn>;
  label: string;
}

declare global {
  interface Window {
    __SHELL__?: ShellBridge;
  }
}

export const BROWSER_LABEL = "browser";
export const NO_BRIDGE_ERROR = "The shell bridge is not available in this page";

function bridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__SHELL__;
}

export function hasShell(): boolean {
  return bridge() !== undefined;
}

/** Label of the window this page runs in, or "browser" outside the shell. */
export function getCurrentWindowLabel(): string {
  const b = bridge();
  return b && typeof b.label === "string" ? b.label : BROWSER_LABEL;
}

/** Rejections carry the shell's error text; normalise anything else to an Error with that text. */
function toError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  return new Error(typeof reason === "string" ? reason : JSON.stringify(reason));
}

export async function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  const b = bridge();
  if (!b) throw new Error(NO_BRIDGE_ERROR);
  try {
    return (await b.invoke(cmd, args ?? {})) as T;
  } catch (reason) {
    throw toError(reason);
  }
}

export async function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw new Error(NO_BRIDGE_ERROR);
  return b.listen(event, handler as (event: ShellEvent) => void);
}
