import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waits for what a page shows are bounds, not timings: a busy machine renders whole pages slowly.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  if (typeof window === "undefined") return; // node-environment tests
  cleanup();
  window.localStorage.clear();
  delete window.__SHELL__;
});

// Browser pieces that Radix primitives use and jsdom lacks.
if (typeof window !== "undefined") {
  class NoResizeObserver {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  globalThis.ResizeObserver ??= NoResizeObserver as unknown as typeof ResizeObserver;
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => {};
  Element.prototype.scrollIntoView ??= () => {};
}
