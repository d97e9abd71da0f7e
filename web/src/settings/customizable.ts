import { STORAGE_KEYS, safeLocalStorage } from "./storage";

export type CursorType = "invisible" | "default" | "auto";

export interface CustomizableState {
  appIcon: { isVisible: boolean };
  alwaysOnTop: { isEnabled: boolean };
  autostart: { isEnabled: boolean };
  cursor: { type: CursorType };
  stealthMode: { isEnabled: boolean };
}

export const DEFAULT_CUSTOMIZABLE_STATE: CustomizableState = {
  appIcon: { isVisible: true },
  alwaysOnTop: { isEnabled: false },
  autostart: { isEnabled: true },
  cursor: { type: "invisible" },
  stealthMode: { isEnabled: false },
};

const ENTRIES = ["appIcon", "alwaysOnTop", "autostart", "cursor", "stealthMode"] as const;

function isFilled(value: unknown): boolean {
  return typeof value === "object" && value !== null && Object.keys(value).length > 0;
}

export function getCustomizableState(): CustomizableState {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.CUSTOMIZABLE);
  if (!stored) return structuredClone(DEFAULT_CUSTOMIZABLE_STATE);
  try {
    const parsed = JSON.parse(stored) as Partial<Record<(typeof ENTRIES)[number], unknown>>;
    const result = structuredClone(DEFAULT_CUSTOMIZABLE_STATE) as unknown as Record<string, unknown>;
    for (const entry of ENTRIES) {
      if (isFilled(parsed?.[entry])) result[entry] = parsed[entry];
    }
    return result as unknown as CustomizableState;
  } catch (error) {
    console.error("Failed to get customizable state:", error);
    return structuredClone(DEFAULT_CUSTOMIZABLE_STATE);
  }
}

export function setCustomizableState(state: CustomizableState): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.CUSTOMIZABLE, JSON.stringify(state));
  } catch (error) {
    console.error("Failed to save customizable state:", error);
  }
}

function update(change: (state: CustomizableState) => void): CustomizableState {
  const state = getCustomizableState();
  change(state);
  setCustomizableState(state);
  return state;
}

export const updateAppIconVisibility = (isVisible: boolean) => update((s) => (s.appIcon = { isVisible }));
export const updateAlwaysOnTop = (isEnabled: boolean) => update((s) => (s.alwaysOnTop = { isEnabled }));
export const updateCursorType = (type: CursorType) => update((s) => (s.cursor = { type }));
export const updateAutostart = (isEnabled: boolean) => update((s) => (s.autostart = { isEnabled }));
export const updateStealthMode = (isEnabled: boolean) => update((s) => (s.stealthMode = { isEnabled }));
