import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../shell/fake";
import { FIRST_SCREEN_FACES, loadFirstScreenFaces } from "./firstScreenFaces";
import { beginWindowStart } from "./start";

/** A document.fonts whose load() is recorded (the test document has no FontFace API). */
function fakeFonts(load: (font: string) => Promise<FontFace[]> = async () => []) {
  const fonts = { load: vi.fn(load) };
  Object.defineProperty(document, "fonts", { value: fonts, configurable: true });
  return fonts;
}

afterEach(() => {
  delete (document as { fonts?: unknown }).fonts;
});

describe("the first screen's faces", () => {
  it.each([
    ["main", FIRST_SCREEN_FACES],
    ["dashboard", FIRST_SCREEN_FACES],
    ["capture-overlay-0", []],
  ])("%s starts loading them before its first render: %j", (label, faces) => {
    const shell = installFakeShell(label);
    shell.on("plugin:keychain|get_item", null);
    const fonts = fakeFonts();
    beginWindowStart(label);
    expect(fonts.load.mock.calls.map(([font]) => font)).toEqual([...faces]);
  });

  it("only notes a face that fails to load", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    fakeFonts(async () => {
      throw new Error("bad face");
    });
    loadFirstScreenFaces();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(debug).toHaveBeenCalledTimes(FIRST_SCREEN_FACES.length);
  });
});
