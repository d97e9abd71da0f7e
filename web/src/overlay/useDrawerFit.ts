// Sizes the window to the drawer's content: a one-line answer gets the drawer's minimum height,
// not the full default, and the drawer grows with a streaming answer up to the default. Once
// the user drags the grip, their height is the ceiling. The drawer never shrinks while it is
// open, so a streaming answer does not make the window jump.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { DEFAULT_EXPANDED_HEIGHT, clampDrawerHeight, fittedDrawerHeight, type HeightRequest } from "./windowSizing";

export function useDrawerFit(resizeWindow: (value: HeightRequest) => unknown) {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const ceiling = useRef(DEFAULT_EXPANDED_HEIGHT);
  const applied = useRef(0);
  const resize = useRef(resizeWindow);
  resize.current = resizeWindow;

  const fit = useCallback(() => {
    const drawer = contentRef.current;
    if (!drawer) return;
    // the drawer's natural height: every part of it at its content's size
    let height = 0;
    for (const part of Array.from(drawer.children) as HTMLElement[]) {
      height += part.dataset.drawerBody === "true" ? naturalHeight(part) : part.offsetHeight;
    }
    const next = fittedDrawerHeight(height, ceiling.current);
    if (next <= applied.current) return;
    applied.current = next;
    void resize.current(next);
  }, []);

  // after every render of the drawer (a new chunk of the answer) ...
  useLayoutEffect(fit);
  // ... and whenever its content changes size on its own (highlighting, math, images)
  useEffect(() => {
    const drawer = contentRef.current;
    if (!drawer || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    for (const element of Array.from(drawer.querySelectorAll("[data-drawer-content]"))) observer.observe(element);
    return () => observer.disconnect();
  }, [fit]);

  /** The grip's drag: the user's height wins from now on. */
  const onUserResize = useCallback((height: number) => {
    const clamped = clampDrawerHeight(height);
    ceiling.current = clamped;
    applied.current = clamped;
    void resize.current(clamped);
  }, []);

  return { contentRef, onUserResize };
}

/** A scrolling body's content height: its padding plus its content wrapper. */
function naturalHeight(body: HTMLElement): number {
  const content = body.querySelector<HTMLElement>("[data-drawer-content]");
  if (!content) return body.offsetHeight;
  const style = getComputedStyle(body);
  return content.offsetHeight + (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
}
