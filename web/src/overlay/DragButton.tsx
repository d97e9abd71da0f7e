import { GripVertical } from "lucide-react";
import { copy } from "../copy/copy";
import { windows } from "../shell/services";
import { DRAG_REGION_ATTRIBUTE } from "./useWindowResize";

/** Moves the window while pressed; the window sizing collapses it on release. */
export function DragButton() {
  return (
    <button
      type="button"
      className="pellaro-icon-button pellaro-drag-button"
      aria-label={copy.app.dragBarLabel}
      {...{ [DRAG_REGION_ATTRIBUTE]: "true" }}
      onMouseDown={(event) => {
        if (event.button !== 0) return;
        void windows.startDragging().catch(() => undefined);
      }}
    >
      <GripVertical size={16} aria-hidden />
    </button>
  );
}
