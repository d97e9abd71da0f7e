import { fireEvent, render } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import { installFakeShell } from "../shell/fake";
import { highlightToHast } from "./highlight";
import { Markdown } from "./Markdown";
import { loadMarkdownPlugins } from "./markdownPlugins";
import { splitMarkdownBlocks } from "./markdownBlocks";

const renderMd = (text: string) => render(<Markdown text={text} />).container;

describe("Markdown", { timeout: 30_000 }, () => {
  // Math and the highlighter are loaded on first use; here they are in place from the first
  // frame. Building the highlighter loads every bundled grammar once; slow on a busy machine.
  beforeAll(async () => {
    await loadMarkdownPlugins();
    highlightToHast("x", "ts");
  }, 60_000);

  it("keeps single dollars as text and renders double-dollar math", () => {
    const c = renderMd("It costs $5 and $10.\n\n$$x^2$$");
    expect(c.textContent).toContain("$5 and $10");
    expect(c.querySelectorAll(".katex")).toHaveLength(1);
  });

  it.each([
    ["a script tag", "<script>window.__pwned = 1</script>"],
    ["an onerror handler", '<img src="x" onerror="window.__pwned = 1">'],
    ["a javascript link", "[click](javascript:window.__pwned=1)"],
  ])("leaves %s inert", (_name, text) => {
    const c = renderMd(text);
    expect(c.querySelector("script")).toBeNull();
    expect(c.querySelector("[onerror]")).toBeNull();
    expect(c.querySelector('a[href^="javascript"]')).toBeNull();
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("loads images only from data: and blob: addresses", () => {
    const c = renderMd("![remote](https://example.com/leak.png) ![inline](data:image/png;base64,AAAA)");
    const sources = [...c.querySelectorAll("img")].map((i) => i.getAttribute("src"));
    expect(sources).toEqual(["data:image/png;base64,AAAA"]);
  });

  it("opens links through the opener instead of navigating", () => {
    const shell = installFakeShell().on("plugin:opener|open_url", null);
    const c = renderMd("[docs](https://example.com/docs)");
    const link = c.querySelector("a")!;
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    expect(shell.callsTo("plugin:opener|open_url")).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://example.com/docs" } },
    ]);
  });

  it("renders tables and highlights code", () => {
    const c = renderMd("| a | b |\n|---|---|\n| 1 | 2 |\n\n```ts\nconst x = 1;\n```");
    expect(c.querySelectorAll("td")).toHaveLength(2);
    expect(c.querySelector(".pellaro-code-block .shiki")).not.toBeNull();
    expect(c.querySelector(".pellaro-code-block")!.textContent).toContain("const x = 1;");
  });
});

describe("splitMarkdownBlocks", () => {
  it.each([
    ["paragraphs", "a\n\nb", ["a", "b"]],
    ["a fence with blank lines", "```\nx\n\ny\n```\n\nz", ["```\nx\n\ny\n```", "z"]],
    ["display math with blank lines", "$$\na\n\nb\n$$\n\nc", ["$$\na\n\nb\n$$", "c"]],
    ["an indented continuation", "1. item\n\n   more\n\nnext", ["1. item\n\n   more", "next"]],
    ["an unfinished fence", "```py\nx\n\n", ["```py\nx\n\n"]],
  ])("%s", (_name, text, blocks) => {
    expect(splitMarkdownBlocks(text)).toEqual(blocks);
  });
});
