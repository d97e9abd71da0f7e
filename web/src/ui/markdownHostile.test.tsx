// Hostile answers through the real answer view (the same plugin chain as the app): whatever the
// model sends, nothing throws out of the view, the text stays readable and nothing remote loads.
import { render } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { highlightToHast } from "./highlight";
import { Markdown } from "./Markdown";
import { flattenDeepNesting, MAX_BRACKETS, MAX_LINE_CHARS, MAX_NESTING } from "./markdownNesting";

const WORDS = "deep words";
const nested: [string, (n: number) => string][] = [
  ["quotes", (n) => ">".repeat(n) + " " + WORDS],
  ["spaced quotes", (n) => "> ".repeat(n) + WORDS],
  ["list markers", (n) => "- ".repeat(n) + WORDS],
  ["indented lists", (n) => Array.from({ length: n }, (_, i) => "  ".repeat(i) + "- item").join("\n") + " " + WORDS],
  ["emphasis", (n) => "*".repeat(n) + WORDS + "*".repeat(n)],
  ["underscores", (n) => "_".repeat(n) + WORDS + "_".repeat(n)],
  ["links", (n) => "[".repeat(n) + WORDS + "](https://example.com)".repeat(n)],
  ["brackets", (n) => "[".repeat(n) + WORDS + "]".repeat(n)],
];

/** Elements nested inside the view, at the deepest point. */
function depth(el: Element): number {
  let max = 0;
  for (const child of el.children) max = Math.max(max, depth(child));
  return max + 1;
}

describe("the answer view with hostile answers", { timeout: 120_000 }, () => {
  beforeAll(() => void highlightToHast("x", "ts"), 60_000);

  it.each(nested.flatMap(([name, make]) => [10, 1_000, 20_000].map((n) => [name, n, make] as const)))(
    "%s nested %i deep keep their text and a bounded tree",
    (_name, n, make) => {
      const c = render(<Markdown text={make(n)} />).container;
      expect(c.textContent).toContain(WORDS);
      expect(depth(c)).toBeLessThan(4 * MAX_NESTING + 20);
    },
  );

  it.each([
    ["words", "word "],
    ["words and inline marks", "word **bold** `code` "],
  ])("renders a 1 MB single line of %s", (_name, unit) => {
    const text = unit.repeat(Math.ceil(1_000_000 / unit.length)).trim();
    const c = render(<Markdown text={text} />).container;
    // shown as its text: parsed, the marks of one such paragraph took minutes
    expect(c.querySelector(".pellaro-markdown-plain")?.textContent).toBe(text);
  });
});

describe("flattenDeepNesting", () => {
  it.each([
    ["shallow nesting", "> > a\n- - b\n**c** [d](e)"],
    ["fenced code", "```\n" + ">".repeat(100) + "\n" + " ".repeat(200) + "x\n" + "*".repeat(40) + "\n```"],
  ])("leaves %s unchanged", (_name, text) => {
    expect(flattenDeepNesting(text)).toBe(text);
  });

  it("gives up on a block with too many brackets outside code", () => {
    const code = "\n```\n" + "[a](b)".repeat(MAX_BRACKETS) + "\n```";
    expect(flattenDeepNesting("](x)".repeat(MAX_BRACKETS) + code)).not.toBeNull();
    expect(flattenDeepNesting("](x)".repeat(MAX_BRACKETS + 1) + code)).toBeNull();
  });

  it("gives up on a line longer than MAX_LINE_CHARS outside code", () => {
    const line = "a *b* ".repeat(MAX_LINE_CHARS / 6 + 1);
    expect(flattenDeepNesting("short\n" + line.slice(0, MAX_LINE_CHARS))).not.toBeNull();
    expect(flattenDeepNesting("short\n" + line)).toBeNull();
    expect(flattenDeepNesting("```\n" + line + "\n```")).not.toBeNull();
  });

  it("keeps MAX_NESTING quote levels and the quoted text", () => {
    expect(flattenDeepNesting(">".repeat(1000) + " text")).toBe(">".repeat(MAX_NESTING) + "text");
  });
});

describe("a block that fails to render", () => {
  it("shows its own text plain and leaves the other blocks drawn", async () => {
    vi.resetModules();
    vi.doMock("./highlight", () => ({
      highlightToHast: () => {
        throw new Error("grammar blew up");
      },
    }));
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const { Markdown: Isolated } = await import("./Markdown");
      // The highlighter arrives on first use: load it first, so the code block reaches it.
      await (await import("./markdownPlugins")).loadMarkdownPlugins();
      const c = render(<Isolated text={"First **paragraph**.\n\n```ts\nconst x = 1;\n```\n\nLast one."} />).container;
      expect(c.querySelector(".pellaro-markdown-plain")?.textContent).toContain("const x = 1;");
      expect(c.querySelector("strong")?.textContent).toBe("paragraph");
      expect(c.textContent).toContain("const x = 1;");
      expect(c.textContent).toContain("Last one.");
    } finally {
      errors.mockRestore();
      vi.doUnmock("./highlight");
      vi.resetModules();
    }
  });
});
