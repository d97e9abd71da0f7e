// A streamed answer through the real view: what it shows does not depend on where the chunks
// fall, references find their definitions in other blocks, and a closed block is parsed once.
import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { appendMarkdownBlocks, splitBlocks, type MarkdownBlock } from "./markdownBlocks";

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
const { Markdown } = await import("./Markdown");

const ANSWER = [
  "# Plan\n\nSee [the docs][1] and [Guide] for details[^note].\n\n",
  "- one\n- two\n\n  continued\n\n",
  "```ts\nconst a = [1];\n\nconst b = 2;\n```\n\n",
  "$$\nx\n\ny\n$$\n\n",
  "> quoted\n> more\n\n",
  '[1]: https://example.com/docs\n[guide]: https://example.com/guide "Guide"\n\n',
  "[^note]: The footnote's text.\n\nLast paragraph.",
].join("");

describe("appendMarkdownBlocks", () => {
  it("gives the blocks of the whole text wherever the chunks were cut", () => {
    const whole = splitBlocks(ANSWER).map((b) => [b.start, b.text]);
    for (const size of [1, 2, 3, 7, 16, 64]) {
      let blocks: MarkdownBlock[] = [];
      for (let end = size; end < ANSWER.length + size; end += size)
        blocks = appendMarkdownBlocks(blocks, ANSWER.slice(0, end));
      expect(blocks.map((b) => [b.start, b.text])).toEqual(whole);
    }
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
