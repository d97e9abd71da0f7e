// The page of every "capture-overlay-N" window: drag a rectangle over the screen, or cancel.
// The window is transparent and only dims what lies beneath; without a compositing manager it
// cannot be, so the page then shows the monitor's photograph that the shell took.
import "./selection.css";
import { MousePointerClick } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { copy } from "../copy/copy";
import { CAPTURE_ERROR_KEY, safeLocalStorage } from "../settings/storage";
import { captureCommands } from "../shell/commands";
import { boxBetween, clampToViewport, isLargeEnough, toDeviceCoords, type Box, type Point } from "./selection";

export const CANCEL_REASON = "User cancelled";

// Without a compositing manager the shell answers this monitor's photograph (base64 JPEG; a
// reply that large reaches the page under the app's scheme), else null: the window is
// transparent and the live screen shows through.

function cancel() {
  captureCommands.closeOverlayWindow(CANCEL_REASON).catch(() => undefined);
}

function base64Bytes(text: string): Uint8Array<ArrayBuffer> {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

function isEscape(event: KeyboardEvent) {
  return event.key === "Escape" || event.keyCode === 27;
}

export function SelectionOverlay({ monitorIndex }: { monitorIndex: number }) {
  const [photograph, setPhotograph] = useState<string | null>(null);
  // The box and the pointer glyph follow the pointer by direct style writes: a React render per
  // move lagged the drawing far behind the pointer.
  const boxRef = useRef<HTMLDivElement | null>(null);
  const lastBox = useRef<Box | null>(null);
  // one render when the first press shows the box; every later change is a style write
  const [boxShown, setBoxShown] = useState(false);
  const pointerRef = useRef<HTMLDivElement | null>(null);
  const selecting = useRef(false);
  const start = useRef<Point>({ x: 0, y: 0 });

  const showPointer = (p: Point) => {
    const glyph = pointerRef.current;
    if (!glyph) return;
    glyph.style.transform = `translate(${p.x - 2}px, ${p.y - 2}px)`;
  };
  const showBox = (box: Box) => {
    lastBox.current = box;
    const element = boxRef.current;
    if (!element) return;
    element.style.left = `${box.left}px`;
    element.style.top = `${box.top}px`;
    element.style.width = `${box.width}px`;
    element.style.height = `${box.height}px`;
  };

  useEffect(() => {
    let live = true;
    captureCommands
      .overlayBackground(monitorIndex)
      .then((jpeg) => {
        if (live && jpeg) setPhotograph(URL.createObjectURL(new Blob([base64Bytes(jpeg)], { type: "image/jpeg" })));
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [monitorIndex]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isEscape(event)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      selecting.current = false;
      cancel();
    };
    // Caught on the window first; the later targets only see presses the window did not stop.
    const targets: EventTarget[] = [window, document, document.body];
    targets.forEach((t) => t.addEventListener("keydown", onKey as EventListener, true));
    return () => targets.forEach((t) => t.removeEventListener("keydown", onKey as EventListener, true));
  }, []);

  // The pointer is captured during a drag, so a release past an edge of this monitor still comes
  // here, with coordinates outside the window: the selection stops at the edge.
  const at = (event: ReactPointerEvent): Point =>
    clampToViewport({ x: event.clientX, y: event.clientY }, window.innerWidth, window.innerHeight);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    // A release outside the window still reaches this element and ends the drag.
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const p = at(event);
    selecting.current = true;
    start.current = p;
    showPointer(p);
    showBox({ left: p.x, top: p.y, width: 0, height: 0 });
    setBoxShown(true);
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = at(event);
    showPointer(p);
    if (pointerRef.current) pointerRef.current.dataset.visible = "true";
    if (!selecting.current) return;
    event.preventDefault();
    event.stopPropagation();
    showBox(boxBetween(start.current, p));
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = at(event);
    showPointer(p);
    if (!selecting.current) return;
    selecting.current = false;
    event.preventDefault();
    event.stopPropagation();
    const rect = boxBetween(start.current, p);
    showBox(rect);
    if (!isLargeEnough(rect)) {
      cancel();
      return;
    }
    captureCommands.captureSelectedArea(toDeviceCoords(rect, window.devicePixelRatio), monitorIndex).catch((error) => {
      console.error("Error capturing selected area", error);
      // The flow that asked is waiting for the selection: it hears of the refusal (through the
      // shared storage, written before the overlays close) and stops waiting with the error shown.
      safeLocalStorage.setItem(
        CAPTURE_ERROR_KEY,
        JSON.stringify({ message: copy.errors.screenshotCapture, timestamp: Date.now() }),
      );
      cancel();
    });
  };

  const onCancelPress = (event: ReactPointerEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    event.preventDefault();
    selecting.current = false;
    cancel();
  };

  return (
    <div
      className="pellaro-selection"
      data-monitor-index={monitorIndex}
      data-photograph={photograph ? "true" : undefined}
      style={photograph ? { backgroundImage: `url("${photograph}")` } : undefined}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => (selecting.current = false)}
    >
      <div className="pellaro-selection-backdrop" />
      <div className="pellaro-selection-hint">
        <span className="pellaro-selection-dot" />
        <span className="pellaro-selection-title">SCREEN CAPTURE</span>
        <span className="pellaro-selection-help">· Drag to select · ESC to cancel</span>
      </div>
      <button
        type="button"
        className="pellaro-selection-cancel"
        onPointerDown={onCancelPress}
        onClick={(event) => {
          event.stopPropagation();
          cancel();
        }}
      >
        Cancel (ESC)
      </button>
      {boxShown && (
        <div
          ref={(element) => {
            boxRef.current = element;
            if (element && lastBox.current) showBox(lastBox.current);
          }}
          className="pellaro-selection-box"
        />
      )}
      <div ref={pointerRef} className="pellaro-selection-pointer" data-visible="false">
        <MousePointerClick size={20} aria-hidden />
      </div>
    </div>
  );
}
