import { useCallback, useEffect, useRef, useState } from "react";

export const COPIED_RESET_MS = 2000;

/** Writes text to the system clipboard; `copied` stays true for 2 s after each success. */
export function useCopyToClipboard(): { copied: boolean; copy: (text: string) => Promise<void> } {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
      if (timer.current) clearTimeout(timer.current);
      setCopied(true);
      timer.current = setTimeout(() => setCopied(false), COPIED_RESET_MS);
    } catch (error) {
      console.error("Failed to copy to clipboard.", error);
    }
  }, []);

  return { copied, copy };
}
