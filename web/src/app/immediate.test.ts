import { describe, expect, it, vi } from "vitest";
import { installSetImmediate, type ImmediateHost } from "./immediate";

type Scheduled = (callback: (...args: unknown[]) => void, ...args: unknown[]) => void;

/** A host on the test document's own message events, without a setImmediate of its own. */
function pageHost(): ImmediateHost & { setImmediate: Scheduled } {
  const host: ImmediateHost = {
    postMessage: (message, targetOrigin) => window.postMessage(message, targetOrigin),
    addEventListener: (type, listener) => window.addEventListener(type, listener),
  };
  installSetImmediate(host);
  return host as ImmediateHost & { setImmediate: Scheduled };
}

describe("the page's setImmediate", () => {
  it("runs each callback once, after the current task, in order, with its arguments", async () => {
    const host = pageHost();
    const ran: unknown[] = [];
    host.setImmediate(() => {
      ran.push("a");
      host.setImmediate(() => ran.push("c")); // queued from a callback: after those already queued
    });
    host.setImmediate((...args) => ran.push(args), 1, "two");
    expect(ran).toEqual([]);
    await vi.waitFor(() => expect(ran).toHaveLength(3));
    expect(ran).toEqual(["a", [1, "two"], "c"]);
  });

  it("keeps its messages to itself and leaves the page's other messages alone", async () => {
    const host = pageHost();
    const seen: unknown[] = [];
    const listener = (event: MessageEvent) => seen.push(event.data);
    window.addEventListener("message", listener);
    let ran = 0;
    host.setImmediate(() => ran++);
    window.postMessage("the page's own", "*");
    await vi.waitFor(() => expect(seen).toHaveLength(1)); // posted after the task's message
    window.removeEventListener("message", listener);
    expect(seen).toEqual(["the page's own"]);
    expect(ran).toBe(1);
  });

  it("runs the next callback after one that throws", async () => {
    const host = pageHost();
    const errors: unknown[] = [];
    const onError = (event: ErrorEvent) => {
      errors.push(event.error);
      event.preventDefault();
    };
    window.addEventListener("error", onError);
    let ran = false;
    host.setImmediate(() => {
      throw new Error("broken task");
    });
    host.setImmediate(() => (ran = true));
    await vi.waitFor(() => expect(ran).toBe(true));
    window.removeEventListener("error", onError);
    expect(ran).toBe(true);
    expect(errors).toHaveLength(1);
  });

  it("leaves a host's own setImmediate in place", () => {
    const own = vi.fn();
    const host: ImmediateHost = { setImmediate: own, postMessage: vi.fn(), addEventListener: vi.fn() };
    installSetImmediate(host);
    expect(host.setImmediate).toBe(own);
    expect(host.addEventListener).not.toHaveBeenCalled();
  });
});
