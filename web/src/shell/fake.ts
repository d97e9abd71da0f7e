// In-memory stand-in for the shell bridge, installed on `window.__SHELL__` by tests.
// Commands answer from scripted handlers; unhandled commands fail like an unknown command does.
import type { ShellBridge, ShellEvent } from "./bridge";

export type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeShell implements ShellBridge {
  readonly calls: FakeCall[] = [];
  private handlers = new Map<string, FakeHandler>();
  private listeners = new Map<string, Set<(event: ShellEvent) => void>>();

  constructor(public label = "main") {}

  /** Answer `cmd` with a fixed value or a handler; a handler that throws makes the command fail. */
  on(cmd: string, answer: FakeHandler | unknown): this {
    this.handlers.set(cmd, typeof answer === "function" ? (answer as FakeHandler) : () => answer);
    return this;
  }

  /** Make `cmd` fail with `message`, as the shell does (rejecting with a string). */
  fail(cmd: string, message: string): this {
    this.handlers.set(cmd, () => {
      throw message;
    });
    return this;
  }

  async invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    if (!handler) throw `unknown command ${cmd}`;
    try {
      return await handler(args);
    } catch (error) {
      throw error instanceof Error ? error.message : error;
    }
  }

  async listen(event: string, handler: (event: ShellEvent) => void): Promise<() => void> {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  emit(event: string, payload: unknown = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsTo(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Order of the commands sent so far, for assertions on start-up sequences. */
  commandNames(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export function installFakeShell(label = "main"): FakeShell {
  const fake = new FakeShell(label);
  window.__SHELL__ = fake;
  return fake;
}

export function uninstallFakeShell(): void {
  delete window.__SHELL__;
}
