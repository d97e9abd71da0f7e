// Math (KaTeX with its style sheet) and the code highlighter with its grammars are most of the
// answer view's weight, and most answers need neither. Each is a chunk of its own, loaded the
// first time an answer holds math or a fenced code block with a language. Until it arrives that
// part is drawn plain; every view that asked for it renders again when it lands.
import type { Root } from "hast";
import { useEffect, useSyncExternalStore } from "react";

/** One chunk, loaded once; a failed load is forgotten so that the next use tries again. */
class LazyChunk<T> {
  private value: T | null = null;
  private loading: Promise<T> | null = null;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly what: string,
    private readonly importer: () => Promise<T>,
  ) {}

  load(): Promise<T> {
    this.loading ??= this.importer().then(
      (value) => {
        this.value = value;
        for (const listener of this.listeners) listener();
        return value;
      },
      (error: unknown) => {
        this.loading = null;
        throw error;
      },
    );
    return this.loading;
  }

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  snapshot = () => this.value;

  /** Starts the load unless it is already done or under way, logging a failure. */
  want(): void {
    if (this.value === null)
      this.load().catch((error: unknown) => console.error(`Failed to load ${this.what}:`, error));
  }
}

/** The chunk's value, or null until it has arrived; `wanted` starts the load. */
function useLazyChunk<T>(chunk: LazyChunk<T>, wanted: boolean): T | null {
  const value = useSyncExternalStore(chunk.subscribe, chunk.snapshot);
  useEffect(() => {
    if (wanted) chunk.want();
  }, [chunk, wanted]);
  return value;
}

const math = new LazyChunk("the math renderer", async () => {
  const [plugin] = await Promise.all([import("rehype-katex"), import("katex/dist/katex.min.css")]);
  return plugin.default;
});

const highlighter = new LazyChunk("the code highlighter", async () => (await import("./highlight")).highlightToHast);

export type MathPlugin = NonNullable<Awaited<ReturnType<typeof math.load>>>;
export type Highlight = (code: string, lang: string) => Root | null;

/** The rehype plugin that draws math, once loaded; `wanted` when the text may hold math. */
export function useMathPlugin(wanted: boolean): MathPlugin | null {
  return useLazyChunk(math, wanted);
}

/** The highlighter, once loaded; `wanted` when there is code to highlight. */
export function useHighlighter(wanted: boolean): Highlight | null {
  return useLazyChunk(highlighter, wanted);
}

/** Loads both (tests await it so that the view renders them from the first frame). */
export async function loadMarkdownPlugins(): Promise<void> {
  await Promise.all([math.load(), highlighter.load()]);
}
