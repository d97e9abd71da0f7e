// The page's bound on one answer's length, shared by the answer pipelines and the Markdown bench
// (which streams large answers through the same cut).
import { copy } from "../copy/copy";

/**
 * An answer is cut at this many characters (UTF-16 units), with a notice after it: every view
 * keeps the whole answer in memory and renders it, and a runaway answer froze the page. The
 * shell's own bound (4 MiB of UTF-8) lies above it, so the page's cut is the one seen.
 */
export const MAX_ANSWER_CHARS = 1_000_000;

/** The notice that ends a cut answer (Markdown, after a blank line). */
export const answerCutNotice = () => `\n\n*${copy.app.completion.answerCut(MAX_ANSWER_CHARS.toLocaleString("en-US"))}*`;

/** Counts the answer's characters; `take` gives the part of a chunk that still fits. */
export function answerBound(limit = MAX_ANSWER_CHARS) {
  let used = 0;
  let cut = false;
  return {
    take(text: string): string {
      if (cut) return "";
      if (used + text.length <= limit) {
        used += text.length;
        return text;
      }
      let keep = limit - used;
      // Never keep half of a surrogate pair.
      const code = text.charCodeAt(keep - 1);
      if (keep > 0 && code >= 0xd800 && code <= 0xdbff) keep--;
      cut = true;
      used = limit;
      return text.slice(0, keep);
    },
    get cut() {
      return cut;
    },
  };
}
