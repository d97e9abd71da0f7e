// A streamed answer through the real view: what it shows does not depend on where the chunks
// fall, references find their definitions in other blocks, and a closed block is parsed once.
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  appendMarkdownBlocks,
  MAX_BLOCK_CHARS,
  splitBlocks,
  withoutOpenTableHeader,
  type MarkdownBlock,
} from "./markdownBlocks";

const parsed = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (original) => {
  const real = (await original()) as { default: (props: { children: string }) => unknown };
  return {
    ...real,
    default: (props: { children: string }) => {
      parsed.push(props.children);
      return real.default(props);
    },
  };
});
const { DRAW_STEP_CHARS, Markdown } = await import("./Markdown");

const ANSWER = [
  "# Plan\n\nSee [the docs][1] and [Guide] for details[^note].\n\n",
  "- one\n- two\n\n  continued\n\n",
  "```ts\nconst a = [1];\n\nconst b = 2;\n```\n\n",
  "$$\nx\n\ny\n$$\n\n",
  "> quoted\n> more\n\n",
  '[1]: https://example.com/docs\n[guide]: https://example.com/guide "Guide"\n\n',
  "[^note]: The footnote's text.\n\nLast paragraph.",
].join("");

/** A long paragraph of short lines, `lines` of them. */
const longParagraph = (lines: number) =>
  Array.from({ length: lines }, (_, i) => `line ${i} with **bold** and \`code\``).join("\n");

describe("appendMarkdownBlocks", () => {
  it.each([
    ["a short answer", ANSWER, [1, 2, 3, 7, 16, 64]],
    ["an answer with blocks past the size cap", ANSWER + "\n\n" + longParagraph(3000) + "\n\n" + ANSWER, [997, 4096]],
  ] as const)("gives the blocks of the whole text wherever the chunks were cut: %s", (_name, text, sizes) => {
    const whole = splitBlocks(text).map((b) => [b.start, b.text]);
    for (const size of sizes) {
      let blocks: MarkdownBlock[] = [];
      for (let end = size; end < text.length + size; end += size)
        blocks = appendMarkdownBlocks(blocks, text.slice(0, end));
      expect(blocks.map((b) => [b.start, b.text])).toEqual(whole);
    }
  });
});

describe("a block past the size cap", () => {
  const rows = (n: number, row: (i: number) => string) => Array.from({ length: n }, (_, i) => row(i)).join("\n");
  const big = Math.ceil(MAX_BLOCK_CHARS / 10) + 10; // enough rows of 10+ characters to pass the cap
  it.each([
    ["a paragraph of short lines", longParagraph(2 * big), true],
    ["a tight list", rows(2 * big, (i) => `- item ${i}`), true],
    ["a table", "| a | b |\n|---|---|\n" + rows(2 * big, (i) => `| ${i} | x |`), false],
    ["a list item's indented lines", "- item\n" + rows(2 * big, (i) => `  more ${i}`), false],
    ["fenced code", "```\n" + rows(2 * big, (i) => `code ${i}`) + "\n```", false],
    ["display math", "$$\n" + rows(2 * big, (i) => `x_{${i}} +`) + "\n$$", false],
  ])("%s is cut only between lines where a block can start", (_name, text, cut) => {
    const blocks = splitBlocks(text);
    expect(blocks.length > 1).toBe(cut);
    // Nothing is lost or moved: the blocks are the text's lines in order.
    expect(blocks.map((b) => b.text).join("\n")).toBe(text);
    for (const b of blocks) expect(text.slice(b.start, b.start + b.text.length)).toBe(b.text);
  });

  it("keeps a setext underline with the lines it underlines", () => {
    const text = longParagraph(2000) + "\n===\nafter";
    const blocks = splitBlocks(text);
    expect(blocks.some((b) => b.text.startsWith("==="))).toBe(false);
  });
});

describe("a streamed answer", () => {
  it("links references and footnotes to definitions in other blocks", () => {
    const c = render(<Markdown text={ANSWER} />).container;
    const links = [...c.querySelectorAll("a.pellaro-link")].map((a) => [a.textContent, a.getAttribute("href")]);
    expect(links).toEqual(
      expect.arrayContaining([
        ["the docs", "https://example.com/docs"],
        ["Guide", "https://example.com/guide"],
      ]),
    );
    expect(c.querySelector("sup")).not.toBeNull();
    expect(c.textContent).toContain("The footnote's text.");
    expect(c.textContent).not.toContain("[the docs][1]");
    expect(c.textContent).not.toContain("[^note]");
  });

  it("hands the parser no block much longer than the size cap", { timeout: 60_000 }, async () => {
    parsed.length = 0;
    const text = longParagraph(3000); // about 100 kB in one paragraph, parsed whole before
    const c = render(<Markdown text={text} />).container;
    await waitFor(() => expect(c.textContent).toContain("line 2999 with bold and code"), { timeout: 30_000 });
    expect(c.textContent).toContain("line 0 with bold and code");
    expect(Math.max(...parsed.map((t) => t.length))).toBeLessThan(MAX_BLOCK_CHARS + 100);
  });

  it("draws a long text in steps, each of about DRAW_STEP_CHARS", { timeout: 60_000 }, async () => {
    parsed.length = 0;
    const text = Array.from({ length: 400 }, (_, i) => `Paragraph ${i} with **bold** words.`.repeat(8)).join("\n\n");
    const c = render(<Markdown text={text} />).container;
    // One render drew only the first step: the page could answer before the next.
    const first = parsed.reduce((n, t) => n + t.length, 0);
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThanOrEqual(DRAW_STEP_CHARS);
    expect(c.querySelector("[data-drawing]")).not.toBeNull();
    await waitFor(() => expect(c.querySelector("[data-drawing]")).toBeNull(), { timeout: 30_000 });
    expect(c.textContent).toContain("Paragraph 399 with bold words.");
    expect(parsed.reduce((n, t) => n + t.length, 0)).toBeLessThan(text.length + 1000);
  });

  it("parses each closed block once while chunks arrive", () => {
    parsed.length = 0;
    const view = render(<Markdown text="" />);
    // No references: a definition arriving late would rightly draw its block again.
    const text = ANSWER.replace(/\[[^\]\n]*\]/g, "x");
    for (let end = 5; end < text.length + 5; end += 5) view.rerender(<Markdown text={text.slice(0, end)} />);
    const blocks = splitBlocks(text).map((b) => b.text);
    for (const block of blocks.slice(0, -1)) expect(parsed.filter((t) => t === block)).toHaveLength(1);
    expect(view.container.textContent).toContain("Last paragraph.");
  });
});

describe("a table arriving in a streamed answer", () => {
  it.each([
    ["a header row alone", "Rows:\n| a | b |", "Rows:"],
    ["a header and half its delimiter row", "Rows:\n| a | b |\n|---", "Rows:"],
    ["a header and a delimiter row of fewer cells", "| a | b |\n|---|", ""],
    ["a delimiter row with every cell", "| a | b |\n|---|-", "| a | b |\n|---|-"],
    ["an escaped pipe in a cell", "| a \\| b | c |\n|---|---|", "| a \\| b | c |\n|---|---|"],
    ["rows after the delimiter", "| a | b |\n| :-- | --: |\n| 1 | 2", "| a | b |\n| :-- | --: |\n| 1 | 2"],
    ["prose with a pipe", "use a | b", "use a | b"],
  ])("%s", (_name, open, drawn) => {
    expect(withoutOpenTableHeader(open)).toBe(drawn);
  });

  it("draws no raw header while streaming, and the final text as it is", () => {
    const header = "Costs:\n\n| item | cost |";
    const view = render(<Markdown text={header} streaming />);
    expect(view.container.textContent).not.toContain("|");
    expect(view.container.textContent).toContain("Costs:");
    view.rerender(<Markdown text={header + "\n|---|---|\n| tea | 3 |"} streaming />);
    expect(view.container.querySelector("th")?.textContent).toBe("item");
    expect(view.container.querySelector("td")?.textContent).toBe("tea");
    // An answer that ends on a lone header row shows it as written.
    view.rerender(<Markdown text={header} />);
    expect(view.container.textContent).toContain("| item | cost |");
  });
});
