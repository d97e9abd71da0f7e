import { act, fireEvent, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CustomCursor } from "./CustomCursor";

// Frames asked for are queued here and run only when the test says so.
let frames: FrameRequestCallback[] = [];
const runFrames = () => {
  const due = frames;
  frames = [];
  act(() => due.forEach((cb) => cb(0)));
};

describe("CustomCursor", () => {
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => {});
  });
  afterEach(() => vi.unstubAllGlobals());

  it("asks for no frames while the pointer rests, one per burst of moves, and follows the pointer", () => {
    const { container } = render(<CustomCursor />);
    const mark = container.firstElementChild as HTMLElement;
    runFrames();
    expect(frames).toHaveLength(0);

    fireEvent.mouseMove(document, { clientX: 10, clientY: 20 });
    fireEvent.mouseMove(document, { clientX: 30, clientY: 40 });
    expect(frames).toHaveLength(1);
    runFrames();
    expect(mark.style.transform).toBe("translate(30px, 40px)");
    expect(mark.style.display).toBe("block");
    // drawn: nothing more is asked for until the pointer moves again
    expect(frames).toHaveLength(0);
  });
});
