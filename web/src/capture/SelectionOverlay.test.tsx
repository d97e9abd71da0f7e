import { fireEvent, render } from "@testing-library/react";
import { Profiler } from "react";
import { CAPTURE_ERROR_KEY } from "../settings/storage";
import { describe, expect, it, vi } from "vitest";
import { installFakeShell } from "../shell/fake";
import { SelectionOverlay } from "./SelectionOverlay";
import { boxBetween, toDeviceCoords } from "./selection";

function page(ratio = 1) {
  Object.defineProperty(window, "devicePixelRatio", { value: ratio, configurable: true });
  const shell = installFakeShell("capture-overlay-1")
    .on("capture_selected_area", "b64")
    .on("close_overlay_window", null);
  const { container } = render(<SelectionOverlay monitorIndex={1} />);
  const root = container.querySelector(".pellaro-selection") as HTMLElement;
  const drag = (x1: number, y1: number, x2: number, y2: number) => {
    fireEvent.pointerDown(root, { button: 0, clientX: x1, clientY: y1, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: x2, clientY: y2, pointerId: 1 });
    fireEvent.pointerUp(root, { clientX: x2, clientY: y2, pointerId: 1 });
  };
  const captures = () => shell.callsTo("capture_selected_area").map((c) => c.args);
  const closes = () => shell.callsTo("close_overlay_window").map((c) => c.args);
  return { shell, root, container, drag, captures, closes };
}

describe("selection geometry", () => {
  it("gives the same rectangle for a drag in either direction", () => {
    expect(boxBetween({ x: 400, y: 300 }, { x: 100, y: 50 })).toEqual(
      boxBetween({ x: 100, y: 50 }, { x: 400, y: 300 }),
    );
  });

  it.each([
    [2, { left: 100.4, top: 50, width: 300, height: 200 }, { x: 201, y: 100, width: 600, height: 400 }],
    [undefined, { left: 10.5, top: 0, width: 20, height: 20 }, { x: 11, y: 0, width: 20, height: 20 }],
    [1.5, { left: 1, top: 1, width: 11, height: 11 }, { x: 2, y: 2, width: 17, height: 17 }],
  ])("ratio %s scales %o to %o", (ratio, box, coords) => {
    expect(toDeviceCoords(box, ratio)).toEqual(coords);
  });
});

describe("selection page", () => {
  it("captures a reverse drag as the forward one, in device pixels", () => {
    const { drag, captures, closes } = page(2);
    drag(400, 300, 100, 50);
    expect(captures()).toEqual([{ coords: { x: 200, y: 100, width: 600, height: 500 }, monitorIndex: 1 }]);
    expect(closes()).toEqual([]);
  });

  it("a 9 x 200 drag only cancels", () => {
    const { drag, captures, closes } = page();
    drag(100, 100, 109, 300);
    expect(captures()).toEqual([]);
    expect(closes()).toEqual([{ reason: "User cancelled" }]);
  });

  it("Escape during a drag closes once and a later release captures nothing", () => {
    const { root, captures, closes } = page();
    fireEvent.pointerDown(root, { button: 0, clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: 200, clientY: 200, pointerId: 1 });
    fireEvent.keyDown(document.body, { key: "Escape", keyCode: 27 });
    fireEvent.pointerUp(root, { clientX: 200, clientY: 200, pointerId: 1 });
    expect(closes()).toEqual([{ reason: "User cancelled" }]);
    expect(captures()).toEqual([]);
  });

  it("a press on the cancel button cancels without starting a selection", () => {
    const { container, closes } = page();
    fireEvent.pointerDown(container.querySelector(".pellaro-selection-cancel")!, { button: 0, clientX: 5, clientY: 5 });
    expect(closes()).toEqual([{ reason: "User cancelled" }]);
    expect(container.querySelector(".pellaro-selection-box")).toBeNull();
  });

  it.each([
    ["no compositing manager: the monitor's photograph", "/9j/4A==", true],
    ["a compositing manager: transparent", null, false],
  ])("background with %s", async (_name, answer, shown) => {
    Object.assign(URL, { createObjectURL: () => "blob:pellaro://localhost/photo" });
    installFakeShell("capture-overlay-0").on("capture_overlay_background", answer);
    const { container } = render(<SelectionOverlay monitorIndex={0} />);
    const root = container.querySelector(".pellaro-selection") as HTMLElement;
    await new Promise((r) => setTimeout(r, 0));
    expect(root.getAttribute("data-photograph") === "true").toBe(shown);
    expect(root.style.backgroundImage).toBe(shown ? 'url("blob:pellaro://localhost/photo")' : "");
  });

  it("a failed capture logs one line and keeps the page", async () => {
    const { shell, drag, container } = page();
    shell.fail("capture_selected_area", "No captured image found for monitor 1");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    drag(10, 10, 100, 100);
    await vi.waitFor(() => expect(error).toHaveBeenCalledTimes(1));
    expect(error.mock.calls[0][0]).toBe("Error capturing selected area");
    expect(container.querySelector(".pellaro-selection")).not.toBeNull();
  });

  it.each([
    ["past the left and top edges", [200, 150, -30, -20], { x: 0, y: 0, width: 200, height: 150 }],
    ["past the right and bottom edges", [900, 700, 1300, 900], { x: 900, y: 700, width: 124, height: 68 }],
  ])("a release %s selects up to the edge of the monitor", (_name, [x1, y1, x2, y2], coords) => {
    Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
    const { drag, captures } = page();
    drag(x1, y1, x2, y2);
    expect(captures()).toEqual([{ coords, monitorIndex: 1 }]);
  });

  it("a refused capture is reported to the flow that asked and ends the selection", async () => {
    localStorage.removeItem(CAPTURE_ERROR_KEY);
    const { shell, drag, closes } = page();
    shell.fail("capture_selected_area", "Invalid coordinates");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    drag(10, 10, 100, 100);
    await vi.waitFor(() => expect(closes()).toEqual([{ reason: "User cancelled" }]));
    expect(JSON.parse(localStorage.getItem(CAPTURE_ERROR_KEY)!)).toMatchObject({
      message: "Failed to capture screenshot. Please try again.",
    });
  });

  it("the box and the pointer follow every move without a render of the page", () => {
    Object.assign(window, { innerWidth: 1024, innerHeight: 768 });
    installFakeShell("capture-overlay-0").on("capture_selected_area", "b64");
    let commits = 0;
    const { container } = render(
      <Profiler id="selection" onRender={() => void commits++}>
        <SelectionOverlay monitorIndex={0} />
      </Profiler>,
    );
    const root = container.querySelector(".pellaro-selection") as HTMLElement;
    fireEvent.pointerDown(root, { button: 0, clientX: 10, clientY: 20, pointerId: 1 });
    const afterPress = commits;
    for (let i = 1; i <= 30; i++)
      fireEvent.pointerMove(root, { clientX: 10 + i * 10, clientY: 20 + i * 5, pointerId: 1 });
    expect(commits).toBe(afterPress);
    const box = container.querySelector(".pellaro-selection-box") as HTMLElement;
    expect([box.style.left, box.style.top, box.style.width, box.style.height]).toEqual([
      "10px",
      "20px",
      "300px",
      "150px",
    ]);
    const glyph = container.querySelector(".pellaro-selection-pointer") as HTMLElement;
    expect(glyph.style.transform).toBe("translate(308px, 168px)");
    expect(glyph.dataset.visible).toBe("true");
  });
});
