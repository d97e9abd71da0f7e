// The page of every "capture-overlay-N" window: drag a rectangle over the screen, or cancel.
// The window is transparent and only dims what lies beneath; without a compositing manager it
// cannot be, so the page then shows the monitor's photograph that the shell took.
import "./selection.css";
import { MousePointerClick } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { captureCommands } from "../shell/commands";
import { boxBetween, isLargeEnough, toDeviceCoords, type Box, type Point } from "./selection";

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
  const [box, setBox] = useState<Box | null>(null);
  const [pointer, setPointer] = useState<Point>({ x: 0, y: 0 });
  const [pointerSeen, setPointerSeen] = useState(false);
  const selecting = useRef(false);
  const start = useRef<Point>({ x: 0, y: 0 });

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

  const at = (event: ReactPointerEvent): Point => ({ x: event.clientX, y: event.clientY });

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    // A release outside the window still reaches this element and ends the drag.
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const p = at(event);
    selecting.current = true;
    start.current = p;
    setPointer(p);
    setBox({ left: p.x, top: p.y, width: 0, height: 0 });
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = at(event);
    setPointer(p);
    setPointerSeen(true);
    if (!selecting.current) return;
    event.preventDefault();
    event.stopPropagation();
    setBox(boxBetween(start.current, p));
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    const p = at(event);
    setPointer(p);
    if (!selecting.current) return;
    selecting.current = false;
    event.preventDefault();
    event.stopPropagation();
    const rect = boxBetween(start.current, p);
    setBox(rect);
    if (!isLargeEnough(rect)) {
      cancel();
      return;
    }
    captureCommands
      .captureSelectedArea(toDeviceCoords(rect, window.devicePixelRatio), monitorIndex)
      .catch((error) => console.error("Error capturing selected area", error));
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
      {box && (
        <div
          className="pellaro-selection-box"
          style={{ left: box.left, top: box.top, width: box.width, height: box.height }}
        />
      )}
      <div
        className="pellaro-selection-pointer"
        data-visible={pointerSeen ? "true" : "false"}
        style={{ transform: `translate(${pointer.x - 2}px, ${pointer.y - 2}px)` }}
      >
        <MousePointerClick size={20} aria-hidden />
      </div>
    </div>
  );
}
