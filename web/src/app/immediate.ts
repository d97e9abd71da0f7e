// React's scheduler runs each of its tasks (a render, the effects after a commit) from a
// macrotask it posts through a MessageChannel, unless the page has a setImmediate. In WebKit a
// MessageChannel's message goes through the network process and back: ten in a row take
// 4-12 ms on an idle page and 90-180 ms while the windows start, where ten messages a window
// posts to itself take under 1 ms. So the pages get a setImmediate made of such messages. It
// must exist before the scheduler's module runs: main.tsx imports this module first.

type Callback = (...args: unknown[]) => void;

/** The part of a window this needs; `setImmediate` is what it adds. */
export interface ImmediateHost {
  setImmediate?: unknown;
  postMessage(message: unknown, targetOrigin: string): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void): void;
}

/** Gives `host` a setImmediate (callbacks run one per message, in order), unless it has one. */
export function installSetImmediate(host: ImmediateHost): void {
  if (typeof host.setImmediate === "function") return; // Node's, under the tests
  const key = `immediate-${Math.random().toString(36).slice(2)}`;
  const queue: Array<() => void> = [];
  host.addEventListener("message", (event) => {
    if (event.data !== key) return;
    event.stopImmediatePropagation();
    // one callback per message: one that throws is reported and the next still runs
    queue.shift()?.();
  });
  host.setImmediate = (callback: Callback, ...args: unknown[]) => {
    queue.push(() => callback(...args));
    host.postMessage(key, "*");
  };
}

if (typeof window !== "undefined") installSetImmediate(window as unknown as ImmediateHost);
