// Window sizing of the overlay bar: the shell sets the window's height; a collapse never
// happens while a floating popup is open, and the page's own changes collapse the window
// once the last popup has gone.
import { useCallback, useEffect } from "react";
import { appCommands } from "../shell/commands";
import { COLLAPSED_HEIGHT, isPopupOpen, resolveHeight, type HeightRequest } from "./windowSizing";

/** Marks the element whose press moves the window (see DragButton). */
export const DRAG_REGION_ATTRIBUTE = "data-drag-region";
const COLLAPSE_AFTER_DRAG_MS = 100;

let lastHeight: number | null = null;
/** The page's own changes collapse the window; a window already collapsed is left alone. */
function collapseUnlessPopup() {
  if (!isPopupOpen() && lastHeight !== COLLAPSED_HEIGHT) void resizeWindow(false);
}

export async function resizeWindow(value: HeightRequest): Promise<void> {
  const height = resolveHeight(value, isPopupOpen());
  if (height === null) return;
  try {
    lastHeight = height;
    await appCommands.setWindowHeight(height);
  } catch (error) {
    lastHeight = null;
    console.error("Failed to resize window:", error);
  }
}

export function useWindowResize(): { resizeWindow: (value: HeightRequest) => Promise<void> } {
  useEffect(() => {
    let dragPressed = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onDown = (event: MouseEvent) => {
      const target = event.target as Element | null;
      dragPressed = !!target?.closest?.(`[${DRAG_REGION_ATTRIBUTE}]`);
    };
    const onUp = () => {
      if (!dragPressed) return;
      dragPressed = false;
      timer = setTimeout(() => {
        if (!isPopupOpen()) void resizeWindow(false);
      }, COLLAPSE_AFTER_DRAG_MS);
    };
    const observer = new MutationObserver(collapseUnlessPopup);
    observer.observe(document.body, {
      childList: true,
      subtree: true,
      attributes: true,
      attributeFilter: ["data-state"],
    });
    document.addEventListener("mousedown", onDown, true);
    document.addEventListener("mouseup", onUp, true);
    return () => {
      observer.disconnect();
      document.removeEventListener("mousedown", onDown, true);
      document.removeEventListener("mouseup", onUp, true);
      if (timer) clearTimeout(timer);
    };
  }, []);
  return { resizeWindow: useCallback(resizeWindow, []) };
}
