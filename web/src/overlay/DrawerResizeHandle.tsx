import { copy } from "../copy/copy";
import { clampDrawerHeight, type HeightRequest } from "./windowSizing";

const t = copy.app.completion;

/** The grip at the bottom of a drawer: dragging it sets the window's height. */
export function DrawerResizeHandle({ resizeWindow }: { resizeWindow: (value: HeightRequest) => unknown }) {
  const onPointerDown = (event: React.PointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    const startY = event.clientY;
    const startHeight = window.innerHeight;
    const previousSelect = document.body.style.userSelect;
    document.body.style.userSelect = "none";
    const onMove = (move: PointerEvent) => {
      void resizeWindow(clampDrawerHeight(startHeight + move.clientY - startY));
    };
    const onUp = () => {
      document.body.style.userSelect = previousSelect;
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onUp);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onUp);
  };
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label={t.resizeConversationDrawer}
      title={t.dragToResize}
      className="pellaro-resize-grip"
      onPointerDown={onPointerDown}
    >
      <span />
    </div>
  );
}
