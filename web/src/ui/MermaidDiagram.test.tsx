// The diagram renderer cannot run in jsdom (it measures text), so it is replaced by one that
// answers what the real one kept for a label with HTML in it: the view must insert none of it.
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Markdown } from "./Markdown";
import { sanitizeSvg } from "./sanitizeSvg";

const mermaid = vi.hoisted(() => ({ initialize: vi.fn(), render: vi.fn() }));
vi.mock("mermaid", () => ({ default: mermaid }));

const HOSTILE_SVG = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="window.__pwned=1">
<style>@import url(https://example.com/a.css); .node { fill: url(https://example.com/p.svg#g); }</style>
<g class="node" style="background:url('https://example.com/bg.png')" marker-end="url(#arrow)">
<foreignObject><div xmlns="http://www.w3.org/1999/xhtml"><img src="https://example.com/leak.png"/></div></foreignObject>
<image href="https://example.com/i.png"/><image href="data:image/png;base64,AAAA"/>
<a xlink:href="javascript:alert(1)"><text>label</text></a><use href="#arrow"/>
<script>window.__pwned=1</script></g></svg>`;

/** Every address the markup still names. */
function addresses(root: ParentNode): string[] {
  const found: string[] = [];
  for (const el of root.querySelectorAll("*")) {
    for (const attr of el.attributes) if (/href|src/i.test(attr.name)) found.push(attr.value);
    for (const m of (el.getAttribute("style") ?? "").matchAll(/url\(([^)]*)\)/g)) found.push(m[1]);
  }
  for (const style of root.querySelectorAll("style"))
    for (const m of (style.textContent ?? "").matchAll(/url\(([^)]*)\)|@import/g)) found.push(m[1] ?? "@import");
  return found;
}

describe("diagrams", () => {
  it("are drawn strictly, without HTML labels, and inserted without anything remote", async () => {
    mermaid.render.mockResolvedValue({ svg: HOSTILE_SVG });
    const c = render(
      <Markdown text={"```mermaid\ngraph TD\n  A[\"<img src='https://example.com/x.png'>\"] --> B\n```"} />,
    ).container;
    await waitFor(() => expect(c.querySelector(".pellaro-mermaid-svg svg")).not.toBeNull(), { timeout: 5000 });
    expect(mermaid.initialize).toHaveBeenCalledWith(
      expect.objectContaining({ securityLevel: "strict", htmlLabels: false }),
    );
    const svg = c.querySelector(".pellaro-mermaid-svg")!;
    expect(svg.querySelector("img, foreignObject, script")).toBeNull();
    expect(svg.querySelector("[onload]")).toBeNull();
    expect(addresses(svg)).toEqual(["data:image/png;base64,AAAA", "#arrow"]);
    expect(svg.textContent).toContain("label");
    expect((window as unknown as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("fall back to their source when the SVG does not parse", async () => {
    mermaid.render.mockResolvedValue({ svg: "<svg><g></svg" });
    const c = render(<Markdown text={"```mermaid\ngraph TD\n  A --> B\n```"} />).container;
    await new Promise((r) => setTimeout(r, 600));
    expect(c.querySelector(".pellaro-mermaid-svg")).toBeNull();
    expect(c.querySelector(".pellaro-mermaid-source")?.textContent).toContain("A --> B");
  });

  it("keep same-document references and inline images", () => {
    const clean = sanitizeSvg(
      '<svg xmlns="http://www.w3.org/2000/svg"><path marker-end="url(#m)"/><image href="data:image/png;base64,AA"/></svg>',
    );
    expect(clean).toContain('marker-end="url(#m)"');
    expect(clean).toContain('href="data:image/png;base64,AA"');
  });
});
