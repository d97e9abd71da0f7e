// Sizes the window to the drawer's content: a one-line answer gets the drawer's minimum height,
// not the full default, and the drawer grows with a streaming answer up to the default. Once
// the user drags the grip, their height is the ceiling. The drawer never shrinks while it is
// open, so a streaming answer does not make the window jump.
import { useCallback, useEffect, useRef } from "react";
import { DEFAULT_EXPANDED_HEIGHT, clampDrawerHeight, fittedDrawerHeight, type HeightRequest } from "./windowSizing";

export function useDrawerFit(resizeWindow: (value: HeightRequest) => unknown) {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const ceiling = useRef(DEFAULT_EXPANDED_HEIGHT);
  const applied = useRef(0);
  const resize = useRef(resizeWindow);
  resize.current = resizeWindow;

  useEffect(() => {
    const drawer = contentRef.current;
    if (!drawer) return;
    const fit = () => {
      // the drawer's natural height: every part of it at its content's size
      let height = 0;
      for (const part of Array.from(drawer.children) as HTMLElement[]) {
        const body = part.dataset.drawerBody === "true";
        height += body ? naturalHeight(part) : part.offsetHeight;
      }
      const next = fittedDrawerHeight(height, ceiling.current);
      if (next <= applied.current) return;
      applied.current = next;
      void resize.current(next);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    for (const element of Array.from(drawer.querySelectorAll("[data-drawer-content]"))) observer.observe(element);
    observer.observe(drawer);
    return () => observer.disconnect();
  }, []);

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
