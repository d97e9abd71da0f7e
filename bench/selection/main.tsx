// Page side of bench_selection: a drag over the real selection overlay page, one pointer move
// per frame, timing each move from its dispatch to the first frame whose box has the pointer's
// size. The baseline in the same run is the same box kept as React state and rendered on every
// move, as the page used to do.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createRoot, type Root } from "react-dom/client";
import { SelectionOverlay } from "../../web/src/capture/SelectionOverlay";
import { boxBetween, type Box, type Point } from "../../web/src/capture/selection";
import "../../web/src/capture/selection.css";

// Synthetic pointers are not active pointers: capturing one would throw.
Element.prototype.setPointerCapture = () => undefined;

/** The earlier page: the box and the pointer glyph as state, a render per move. */
function StatePerMove() {
  const [box, setBox] = useState<Box | null>(null);
  const [pointer, setPointer] = useState<Point>({ x: 0, y: 0 });
  const start = useRef<Point | null>(null);
  const at = (e: ReactPointerEvent): Point => ({ x: e.clientX, y: e.clientY });
  return (
    <div
      className="pellaro-selection"
      onPointerDown={(e) => {
        start.current = at(e);
        setBox({ left: e.clientX, top: e.clientY, width: 0, height: 0 });
      }}
      onPointerMove={(e) => {
        setPointer(at(e));
        if (start.current) setBox(boxBetween(start.current, at(e)));
      }}
    >
      <div className="pellaro-selection-backdrop" />
      {box && <div className="pellaro-selection-box" style={{ ...box }} />}
      <div className="pellaro-selection-pointer" style={{ transform: `translate(${pointer.x}px, ${pointer.y}px)` }} />
    </div>
  );
}

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));

let root: Root | null = null;
function mount(page: "current" | "baseline") {
  root?.unmount();
  const el = document.getElementById("root")!;
  el.innerHTML = "";
  root = createRoot(el);
  root.render(page === "current" ? <SelectionOverlay monitorIndex={0} /> : <StatePerMove />);
}

function send(type: string, x: number, y: number) {
  const target = document.querySelector(".pellaro-selection")!;
  target.dispatchEvent(
    new PointerEvent(type, { clientX: x, clientY: y, button: 0, buttons: 1, pointerId: 1, bubbles: true }),
  );
}

/** ms and frames from each move to the first frame whose box is as wide as the drag. */
async function drag(page: "current" | "baseline", moves: number) {
  mount(page);
  for (let i = 0; i < 3; i++) await nextFrame();
  send("pointerdown", 10, 10);
  await nextFrame();
  await nextFrame();
  const ms: number[] = [];
  const frames: number[] = [];
  for (let i = 1; i <= moves; i++) {
    const x = 10 + i;
    const t0 = performance.now();
    send("pointermove", x, 10 + i);
    let n = 0;
    let now = t0;
    for (;;) {
      now = await nextFrame();
      n++;
      const box = document.querySelector<HTMLElement>(".pellaro-selection-box");
      // the style the frame paints: written by the move (or by the render it caused)
      if ((box && box.style.width === `${x - 10}px`) || n >= 30) break;
    }
    ms.push(now - t0);
    frames.push(n);
  }
  send("pointerup", 10 + moves, 10 + moves);
  return { ms, frames };
}

declare global {
  interface Window {
    bench: Record<string, (...args: never[]) => unknown>;
  }
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];

window.bench = {
  run: async (moves: number) => {
    const out: Record<string, number> = {};
    for (const page of ["baseline", "current"] as const) {
      const { ms, frames } = await drag(page, moves);
      out[`${page}_ms_median`] = median(ms);
      out[`${page}_ms_p95`] = p95(ms);
      out[`${page}_frames_median`] = median(frames);
      out[`${page}_frames_max`] = Math.max(...frames);
    }
    return out;
  },
};
