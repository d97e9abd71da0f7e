// Native tooltips would appear over other applications' windows: every "title" attribute is
// moved to "data-original-title" as soon as it appears. A control with no text of its own (an
// icon button) was named by its title, so the title stays its name as "aria-label".
import { useEffect } from "react";

export const TITLES_START_DELAY_MS = 100;

export function stripTitles(root: ParentNode = document): void {
  root.querySelectorAll?.("[title]").forEach((el) => {
    const title = el.getAttribute("title");
    if (title !== null) {
      el.setAttribute("data-original-title", title);
      const named = el.hasAttribute("aria-label") || el.hasAttribute("aria-labelledby");
      if (!named && !el.textContent?.trim()) el.setAttribute("aria-label", title);
    }
    el.removeAttribute("title");
  });
  const doc = document.documentElement;
  doc.setAttribute("data-titles-disabled", "true");
  doc.removeAttribute("data-titles-enabled");
}

export function useTitles(): void {
  useEffect(() => {
    let observer: MutationObserver | null = null;
    const timer = setTimeout(() => {
      stripTitles();
      observer = new MutationObserver((records) => {
        if (
          records.some((r) =>
            r.type === "childList" ? r.addedNodes.length > 0 : (r.target as Element).hasAttribute("title"),
          )
        )
          stripTitles();
      });
      observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["title"] });
    }, TITLES_START_DELAY_MS);
    return () => {
      clearTimeout(timer);
      observer?.disconnect();
    };
  }, []);
}
