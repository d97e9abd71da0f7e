import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../../shell/fake";
import { updateShortcutBinding } from "../../settings/shortcuts";
import { checkRecording, recordKeyPress, type RecorderKeyPress } from "./recorder";
import { registerScreenshotCallback, resetShortcutRegistry, setupShortcutListeners } from "./registry";
import { shortcutConflictMessage } from "./conflicts";

const press = (key: string, mods: Partial<RecorderKeyPress> = {}): RecorderKeyPress => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("shortcut recorder", () => {
  it.each([
    {
      action: "screenshot",
      platform: "linux",
      press: press("K", { ctrlKey: true, shiftKey: true }),
      out: { parts: ["ctrl", "shift", "k"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("k", { metaKey: true, ctrlKey: true }),
      out: { parts: ["ctrl", "k"] },
    },
    {
      action: "screenshot",
      platform: "macos",
      press: press("d", { metaKey: true, shiftKey: true }),
      out: { parts: ["cmd", "shift", "d"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("ArrowUp", { altKey: true }),
      out: { parts: ["alt", "up"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press(" ", { ctrlKey: true }),
      out: { parts: ["ctrl", "space"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("\\", { ctrlKey: true }),
      out: { parts: ["ctrl", "backslash"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("Shift", { ctrlKey: true, shiftKey: true }),
      out: { parts: ["ctrl", "shift"] },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("Control", { ctrlKey: true }),
      out: { message: "Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key" },
    },
    {
      action: "screenshot",
      platform: "linux",
      press: press("k"),
      out: { message: "Must include at least one modifier (Cmd/Ctrl/Alt/Shift) and one key" },
    },
    {
      action: "move_window",
      platform: "linux",
      press: press("Alt", { ctrlKey: true, altKey: true }),
      out: { parts: ["ctrl", "alt"] },
    },
    {
      action: "move_window",
      platform: "linux",
      press: press("ArrowLeft", { ctrlKey: true }),
      out: { message: "Arrow keys are automatic for Move Window. Only set modifiers." },
    },
    {
      action: "move_window",
      platform: "linux",
      press: press("a"),
      out: { message: "Must include at least one modifier (Cmd/Ctrl/Alt/Shift)" },
    },
  ] as const)("$platform $action $press.key", ({ action, platform, press: p, out }) => {
    expect(recordKeyPress(p, action, platform)).toEqual(out);
  });

  it.each([
    {
      parts: ["ctrl"],
      action: "screenshot",
      shell: true,
      result: "Shortcut must have at least one modifier and one key",
    },
    { parts: [], action: "move_window", shell: true, result: "Move Window needs at least one modifier" },
    { parts: ["ctrl", "f13"], action: "screenshot", shell: true, result: "Invalid shortcut combination" },
    {
      parts: ["ctrl", "shift"],
      action: "screenshot",
      shell: false,
      result: "This shortcut combination is not supported",
    },
    { parts: ["ctrl", "k"], action: "screenshot", shell: "throws", result: "Failed to validate shortcut" },
    { parts: ["ctrl", "shift", "k"], action: "screenshot", shell: true, result: "ctrl+shift+k" },
    { parts: ["ctrl", "alt"], action: "move_window", shell: false, result: "ctrl+alt" },
  ])("saving $parts for $action gives $result", async ({ parts, action, shell, result }) => {
    const validate = async (): Promise<boolean> => {
      if (shell === "throws") throw new Error("bridge down");
      return shell as boolean;
    };
    const outcome = await checkRecording([...parts], action, validate).catch((e: Error) => e.message);
    expect(outcome).toBe(result);
  });

  it("names the enabled actions that already use a key", () => {
    expect(shortcutConflictMessage("CTRL+SHIFT+D", "screenshot")).toBe(
      'Shortcut "CTRL+SHIFT+D" is already used by: Toggle Dashboard',
    );
    expect(shortcutConflictMessage("ctrl+shift+d", "toggle_dashboard")).toBeNull();
    updateShortcutBinding("toggle_dashboard", "ctrl+shift+d", false);
    expect(shortcutConflictMessage("ctrl+shift+d", "screenshot")).toBeNull();
  });
});

describe("shortcut listeners", () => {
  let shell: FakeShell;
  let clock = 0;
  beforeEach(() => {
    shell = installFakeShell();
    clock = 1_000;
    resetShortcutRegistry(() => clock);
  });

  const EVENTS = [
    "focus-text-input",
    "start-audio-recording",
    "trigger-screenshot",
    "toggle-system-audio",
    "custom-shortcut-triggered",
    "shortcut-registration-error",
  ];

  it("keeps one listener per event when two setups start together", async () => {
    await Promise.all([setupShortcutListeners(), setupShortcutListeners()]);
    await setupShortcutListeners();
    for (const event of EVENTS) expect(shell.listenerCount(event), event).toBe(1);
  });

  it("runs the screenshot callback once for events 200 ms apart and twice for 400 ms", async () => {
    const callback = vi.fn();
    registerScreenshotCallback(callback);
    await setupShortcutListeners();
    shell.emit("trigger-screenshot");
    clock += 200;
    shell.emit("trigger-screenshot");
    await Promise.resolve();
    await Promise.resolve();
    expect(callback).toHaveBeenCalledTimes(1);
    clock += 200; // 400 ms after the accepted one
    shell.emit("trigger-screenshot");
    await new Promise((r) => setTimeout(r, 0));
    expect(callback).toHaveBeenCalledTimes(2);
  });

  it("turns a registration failure into a page event", async () => {
    await setupShortcutListeners();
    const seen: unknown[] = [];
    const onError = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("shortcutRegistrationError", onError);
    shell.emit("shortcut-registration-error", [["screenshot", "ctrl+shift+s", "taken"]]);
    window.removeEventListener("shortcutRegistrationError", onError);
    expect(seen).toEqual([[["screenshot", "ctrl+shift+s", "taken"]]]);
  });
});
