// Readers of the stored pieces of the application state (system prompt, screenshot
// configuration, audio devices, active answer style).
import { DEFAULT_SCREENSHOT_PROMPT, DEFAULT_SYSTEM_PROMPT, LEGACY_DEFAULT_SYSTEM_PROMPTS } from "./prompts";
import { STORAGE_KEYS, safeLocalStorage } from "./storage";

export function getStoredSystemPrompt(): string {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SYSTEM_PROMPT);
  if (stored === null) return DEFAULT_SYSTEM_PROMPT;
  if (LEGACY_DEFAULT_SYSTEM_PROMPTS.includes(stored)) {
    safeLocalStorage.setItem(STORAGE_KEYS.SYSTEM_PROMPT, DEFAULT_SYSTEM_PROMPT);
    return DEFAULT_SYSTEM_PROMPT;
  }
  return stored;
}

export type ScreenshotMode = "manual" | "auto";

export interface ScreenshotConfiguration {
  mode: ScreenshotMode;
  autoPrompt: string;
  enabled: boolean;
}

export const INITIAL_SCREENSHOT_CONFIGURATION: ScreenshotConfiguration = {
  mode: "manual",
  autoPrompt: DEFAULT_SCREENSHOT_PROMPT,
  enabled: true,
};

/** The stored configuration, or null when none is stored or it cannot be read. */
export function readStoredScreenshotConfiguration(): ScreenshotConfiguration | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SCREENSHOT_CONFIG);
  if (!stored) return null;
  try {
    const parsed = JSON.parse(stored) as Partial<ScreenshotConfiguration> | null;
    if (typeof parsed !== "object" || parsed === null) return null;
    return {
      mode: parsed.mode === "auto" ? "auto" : "manual",
      autoPrompt: typeof parsed.autoPrompt === "string" ? parsed.autoPrompt : DEFAULT_SCREENSHOT_PROMPT,
      enabled: typeof parsed.enabled === "boolean" ? parsed.enabled : false,
    };
  } catch {
    console.warn("Failed to parse screenshot configuration");
    return null;
  }
}

export interface AudioDevice {
  id: string;
  name: string;
}

export interface SelectedAudioDevices {
  input: AudioDevice;
  output: AudioDevice;
}

export const EMPTY_AUDIO_DEVICES: SelectedAudioDevices = {
  input: { id: "", name: "" },
  output: { id: "", name: "" },
};

export function readStoredAudioDevices(): SelectedAudioDevices | null {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES);
  if (!stored) return null;
  try {
    const parsed = JSON.parse(stored) as Partial<SelectedAudioDevices> | null;
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
    return {
      input: { ...EMPTY_AUDIO_DEVICES.input, ...(parsed.input ?? {}) },
      output: { ...EMPTY_AUDIO_DEVICES.output, ...(parsed.output ?? {}) },
    };
  } catch {
    console.error("Failed to parse selected audio devices");
    return null;
  }
}

export interface ActiveAnswerStyle {
  source: "default" | "custom";
  id: string;
  name: string;
  description: string;
  prompt: string;
  isEditable: boolean;
}

/** The active answer style as the answer-style pages last stored it. */
export function readActiveAnswerStyle(): ActiveAnswerStyle | null {
  const source = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_SOURCE);
  const id = safeLocalStorage.getItem(STORAGE_KEYS.SELECTED_ANSWER_STYLE_ID);
  const name = safeLocalStorage.getItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_NAME);
  const prompt = safeLocalStorage.getItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_PROMPT);
  if ((source !== "default" && source !== "custom") || !id || !name || prompt === null) return null;
  return {
    source,
    id,
    name,
    description: safeLocalStorage.getItem(STORAGE_KEYS.ACTIVE_ANSWER_STYLE_DESCRIPTION) ?? "",
    prompt,
    isEditable: source === "custom",
  };
}
