import { afterEach, describe, expect, it, vi } from "vitest";
import {
  checkShortcutConflicts,
  formatShortcutKeyForDisplay,
  getAllShortcutActions,
  getPlatformDefaultKey,
  getShortcutsConfig,
  validateShortcutKey,
} from "./shortcuts";
import { getCustomizableState } from "./customizable";
import {
  getOnboardingStatus,
  markOnboardingStep,
  setOnboardingDismissed,
  subscribeOnboardingChanged,
} from "./onboarding";
import { getResponseSettings } from "./responses";
import {
  getStoredAnswerPipelineMode,
  getStoredContextPipelineMode,
  getStoredReferenceKnowledgeEnabled,
} from "./pipeline";
import { getStoredSystemPrompt } from "./appState";
import { DEFAULT_SYSTEM_PROMPT, LEGACY_DEFAULT_SYSTEM_PROMPTS } from "./prompts";

afterEach(() => vi.unstubAllGlobals());

describe("validateShortcutKey", () => {
  it.each([
    ["Cmd+Shift+K", true],
    ["ctrl + alt + f12", true],
    ["cmd+shift", true],
    ["ctrl+backslash", true],
    ["shift", false],
    ["k", false],
    ["shift+k+é", false],
    ["ctrl+f13", false],
    ["ctrl+f0", false],
    ["a+b", false],
    ["ctrl+pageup", false],
  ])("%j -> %s", (key, valid) => expect(validateShortcutKey(key)).toBe(valid));
});

describe("shortcut configuration", () => {
  it("fills actions missing from the stored configuration with the Linux default", () => {
    localStorage.setItem(
      "shortcuts",
      JSON.stringify({ bindings: { toggle_dashboard: { action: "toggle_dashboard", key: "ctrl+k", enabled: false } } }),
    );
    const config = getShortcutsConfig();
    expect(config.bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+shift+s", enabled: true });
    expect(config.bindings.toggle_dashboard.key).toBe("ctrl+k");
    expect(config.bindings.move_window.key).toBe("ctrl");
    expect(config.customActions).toEqual([]);
  });

  it("gives the defaults for an unreadable configuration", () => {
    localStorage.setItem("shortcuts", "{oops");
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(getShortcutsConfig().bindings.toggle_window.key).toBe("ctrl+backslash");
  });

  it("finds conflicts ignoring case, only among enabled bindings and not the excluded action", () => {
    localStorage.setItem(
      "shortcuts",
      JSON.stringify({
        bindings: {
          toggle_dashboard: { action: "toggle_dashboard", key: "cmd+shift+d", enabled: true },
          focus_input: { action: "focus_input", key: "cmd+shift+d", enabled: false },
        },
      }),
    );
    expect(checkShortcutConflicts("CMD+SHIFT+D")).toEqual({ key: "CMD+SHIFT+D", actions: ["toggle_dashboard"] });
    expect(checkShortcutConflicts("cmd+shift+d", "toggle_dashboard")).toBeNull();
  });

  it.each([
    ["not JSON", "{"],
    ["null", "null"],
    ["bindings as a list", JSON.stringify({ bindings: ["x"] })],
    ["a binding without key", JSON.stringify({ bindings: { screenshot: { enabled: false } } })],
    ["a binding that is a number", JSON.stringify({ bindings: { screenshot: 4 } })],
    ["a custom action that is null", JSON.stringify({ customActions: [null] })],
    [
      "a custom action without defaultKey",
      JSON.stringify({ customActions: [{ id: "c", name: "C", description: "" }] }),
    ],
    [
      "a custom action without its other-platform key",
      JSON.stringify({ customActions: [{ id: "c", name: "C", description: "", defaultKey: { macos: "cmd+k" } }] }),
    ],
    ["a custom action without id", JSON.stringify({ customActions: [{ name: "C", description: "", defaultKey: {} }] })],
  ])("reads stored shortcuts with %s as the defaults, without throwing", (_name, stored) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem("shortcuts", stored);
    const config = getShortcutsConfig();
    expect(config.bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+shift+s", enabled: true });
    expect(config.customActions).toEqual([]);
    expect(() => checkShortcutConflicts("ctrl+shift+s")).not.toThrow();
    expect(() => getAllShortcutActions(true).map(getPlatformDefaultKey)).not.toThrow();
  });

  it("keeps the well-formed custom actions among malformed ones", () => {
    const kept = { id: "c", name: "C", description: "Custom", defaultKey: { macos: "cmd+k", other: "ctrl+k" } };
    localStorage.setItem("shortcuts", JSON.stringify({ customActions: [null, { id: "d", name: "D" }, kept, 3] }));
    expect(getShortcutsConfig().customActions).toEqual([kept]);
    expect(getAllShortcutActions(true).map(getPlatformDefaultKey).at(-1)).toBe("ctrl+k");
  });

  it("formats keys for display", () => {
    expect(formatShortcutKeyForDisplay("cmd+shift+d")).toBe("Cmd + Shift + D");
  });
});

describe("stored settings and migrations", () => {
  it("rewrites the older cloud mode name", () => {
    localStorage.setItem("context_pipeline_mode", "azure-experimental");
    expect(getStoredContextPipelineMode()).toBe("cloud-experimental");
    expect(localStorage.getItem("context_pipeline_mode")).toBe("cloud-experimental");
  });

  it.each([
    ["context_pipeline_mode", "bogus", getStoredContextPipelineMode, "local"],
    ["answer_pipeline_mode", "slow", getStoredAnswerPipelineMode, "fast-deep"],
    ["answer_pipeline_mode", "deep-only", getStoredAnswerPipelineMode, "deep-only"],
    ["reference_knowledge_enabled", "maybe", getStoredReferenceKnowledgeEnabled, true],
    ["reference_knowledge_enabled", "false", getStoredReferenceKnowledgeEnabled, false],
  ] as const)("%s=%j reads as %j", (key, stored, read, expected) => {
    localStorage.setItem(key, stored);
    expect((read as () => unknown)()).toBe(expected);
  });

  it("replaces every older default system prompt by the current one", () => {
    for (const legacy of LEGACY_DEFAULT_SYSTEM_PROMPTS) {
      localStorage.setItem("system_prompt", legacy);
      expect(getStoredSystemPrompt()).toBe(DEFAULT_SYSTEM_PROMPT);
      expect(localStorage.getItem("system_prompt")).toBe(DEFAULT_SYSTEM_PROMPT);
    }
    localStorage.setItem("system_prompt", "Be brief.");
    expect(getStoredSystemPrompt()).toBe("Be brief.");
  });

  it("keeps a false autoScroll and defaults an empty language", () => {
    localStorage.setItem("response_settings", JSON.stringify({ language: "", autoScroll: false }));
    expect(getResponseSettings()).toEqual({ language: "english", autoScroll: false });
  });

  it("completes a stored customizable state with defaults for missing or empty entries", () => {
    localStorage.setItem("customizable", JSON.stringify({ stealthMode: { isEnabled: true }, cursor: {} }));
    expect(getCustomizableState()).toEqual({
      appIcon: { isVisible: true },
      alwaysOnTop: { isEnabled: false },
      autostart: { isEnabled: true },
      cursor: { type: "invisible" },
      stealthMode: { isEnabled: true },
    });
  });
});

describe("onboarding", () => {
  it.each([
    [["open_overlay", "set_answer_style", "select_instruction"]],
    [["select_instruction", "open_overlay", "set_answer_style"]],
  ])("marking all steps in order %j completes it and clears dismissed", (steps) => {
    setOnboardingDismissed();
    const listener = vi.fn();
    const stop = subscribeOnboardingChanged(listener);
    for (const step of steps) markOnboardingStep(step);
    markOnboardingStep(steps[0]); // already listed: ignored
    stop();
    expect(getOnboardingStatus()).toEqual({ completed: true, dismissed: false, completedSteps: steps });
    expect(listener).toHaveBeenCalledTimes(3);
  });
});
