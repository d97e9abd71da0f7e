// Sizes the window to the drawer's content: a one-line answer gets the drawer's minimum height,
// not the full default, and the drawer grows with a streaming answer up to the default. Once
// the user drags the grip, their height is the ceiling. The drawer never shrinks while it shows
// one answer, so a streaming answer does not make the window jump; a new question starts the fit
// afresh from its own content.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { DEFAULT_EXPANDED_HEIGHT, clampDrawerHeight, fittedDrawerHeight, type HeightRequest } from "./windowSizing";

/** `asking`: a question is being answered; its start begins a new fit. */
export function useDrawerFit(resizeWindow: (value: HeightRequest) => unknown, asking = false) {
  const contentRef = useRef<HTMLDivElement | null>(null);
  const ceiling = useRef(DEFAULT_EXPANDED_HEIGHT);
  const applied = useRef(0);
  const wasAsking = useRef(asking);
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
  useLayoutEffect(() => {
    // A new question in a drawer still open on the last answer: its height was that answer's.
    if (asking && !wasAsking.current) applied.current = 0;
    wasAsking.current = asking;
    fit();
  });
  // ... whenever the content changes without the drawer rendering: the answer's Markdown draws
  // its text in deferred renders of its own. A mutation is seen in the same task as the change,
  // so the window request leaves before anything else reads the new content; a resize
  // observation would wait for the next frame, which a busy page delays ...
  // ... and whenever the content changes size on its own (highlighting, math, images, fonts)
  useEffect(() => {
    const drawer = contentRef.current;
    if (!drawer) return;
    const mutations = new MutationObserver(fit);
    mutations.observe(drawer, { childList: true, subtree: true, characterData: true });
    const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    for (const element of Array.from(drawer.querySelectorAll("[data-drawer-content]"))) sizes?.observe(element);
    return () => {
      mutations.disconnect();
      sizes?.disconnect();
    };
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
