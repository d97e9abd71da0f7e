// The math renderer and the highlighter arrive after the answer is first drawn: until then the
// answer is readable as plain text, and the already drawn (memoised) blocks pick them up.
import { render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Markdown } from "./Markdown";

describe("the answer view before its math and highlighter chunks have loaded", { timeout: 90_000 }, () => {
  it("draws math and code plain, then renders them once the chunks arrive", async () => {
    const c = render(<Markdown text={"Area: $$x^2$$\n\n```ts\nconst x = 1;\n```\n\nDone."} />).container;
    expect(c.querySelector(".katex")).toBeNull();
    expect(c.querySelector(".shiki")).toBeNull();
    expect(c.textContent).toContain("x^2");
    expect(c.querySelector(".pellaro-code-block")!.textContent).toContain("const x = 1;");

    await waitFor(() => expect(c.querySelector(".katex")).not.toBeNull(), { timeout: 60_000 });
    await waitFor(() => expect(c.querySelector(".pellaro-code-block .shiki")).not.toBeNull(), { timeout: 60_000 });
    expect(c.querySelector(".pellaro-code-block")!.textContent).toContain("const x = 1;");
    expect(c.textContent).toContain("Done.");
  });
});
