import { copy } from "../copy/copy";
import { STORAGE_KEYS, safeLocalStorage } from "./storage";

export type Platform = "macos" | "windows" | "linux";

export interface ShortcutAction {
  id: string;
  name: string;
  description: string;
  defaultKey: { macos: string; other: string };
}

export interface ShortcutBinding {
  action: string;
  key: string;
  enabled: boolean;
}

export interface ShortcutsConfig {
  bindings: Record<string, ShortcutBinding>;
  customActions: ShortcutAction[];
}

const a = copy.shortcuts.actions;

export const DEFAULT_SHORTCUT_ACTIONS: readonly ShortcutAction[] = [
  { id: "toggle_dashboard", ...a.toggleDashboard, defaultKey: { macos: "cmd+shift+d", other: "ctrl+shift+d" } },
  { id: "toggle_window", ...a.toggleWindow, defaultKey: { macos: "cmd+backslash", other: "ctrl+backslash" } },
  { id: "focus_input", ...a.focusInput, defaultKey: { macos: "cmd+shift+i", other: "ctrl+shift+i" } },
  { id: "move_window", ...a.moveWindow, defaultKey: { macos: "cmd", other: "ctrl" } },
  { id: "system_audio", ...a.systemAudio, defaultKey: { macos: "cmd+shift+m", other: "ctrl+shift+m" } },
  { id: "audio_recording", ...a.audioRecording, defaultKey: { macos: "cmd+shift+a", other: "ctrl+shift+a" } },
  { id: "screenshot", ...a.screenshot, defaultKey: { macos: "cmd+shift+s", other: "ctrl+shift+s" } },
];

export function getPlatform(): Platform {
  if (typeof navigator === "undefined") return "linux";
  const uaData = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  const text = (uaData?.platform || navigator.platform || "").toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "linux";
}

export function getPlatformDefaultKey(action: ShortcutAction): string {
  return getPlatform() === "macos" ? action.defaultKey.macos : action.defaultKey.other;
}

export function getDefaultShortcutsConfig(): ShortcutsConfig {
  const bindings: Record<string, ShortcutBinding> = {};
  for (const action of DEFAULT_SHORTCUT_ACTIONS) {
    bindings[action.id] = { action: action.id, key: getPlatformDefaultKey(action), enabled: true };
  }
  return { bindings, customActions: [] };
}

/** A stored binding as the page uses it, or null when it has no usable key text. */
function readBinding(action: string, raw: unknown): ShortcutBinding | null {
  if (!raw || typeof raw !== "object") return null;
  const { key, enabled } = raw as { key?: unknown; enabled?: unknown };
  if (typeof key !== "string") return null;
  return { action, key, enabled: typeof enabled === "boolean" ? enabled : true };
}

/** A stored custom action, or null when it lacks a field the page reads. */
function readCustomAction(raw: unknown): ShortcutAction | null {
  if (!raw || typeof raw !== "object") return null;
  const { id, name, description, defaultKey } = raw as Record<string, unknown>;
  if (typeof id !== "string" || !id || typeof name !== "string" || typeof description !== "string") return null;
  if (!defaultKey || typeof defaultKey !== "object") return null;
  const { macos, other } = defaultKey as Record<string, unknown>;
  if (typeof macos !== "string" || typeof other !== "string") return null;
  return { id, name, description, defaultKey: { macos, other } };
}

export function getShortcutsConfig(): ShortcutsConfig {
  const defaults = getDefaultShortcutsConfig();
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.SHORTCUTS);
  if (!stored) return defaults;
  try {
    const parsed = JSON.parse(stored) as { bindings?: unknown; customActions?: unknown } | null;
    const bindings = { ...defaults.bindings };
    const storedBindings = parsed?.bindings;
    if (storedBindings && typeof storedBindings === "object" && !Array.isArray(storedBindings)) {
      for (const [action, raw] of Object.entries(storedBindings as Record<string, unknown>)) {
        const binding = readBinding(action, raw);
        if (binding) bindings[action] = binding;
      }
    }
    const storedActions: unknown[] = Array.isArray(parsed?.customActions) ? parsed.customActions : [];
    const customActions = storedActions.map(readCustomAction).filter((action) => action !== null);
    return { bindings, customActions };
  } catch (error) {
    console.error("Failed to get shortcuts config:", error);
    return defaults;
  }
}

export function setShortcutsConfig(config: ShortcutsConfig): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.SHORTCUTS, JSON.stringify(config));
  } catch (error) {
    console.error("Failed to save shortcuts config:", error);
  }
}

export function updateShortcutBinding(action: string, key: string, enabled = true): ShortcutsConfig {
  const config = getShortcutsConfig();
  config.bindings[action] = { action, key, enabled };
  setShortcutsConfig(config);
  return config;
}

export function resetShortcutsToDefaults(): ShortcutsConfig {
  const config = getDefaultShortcutsConfig();
  setShortcutsConfig(config);
  return config;
}

export function checkShortcutConflicts(key: string, excludeAction?: string): { key: string; actions: string[] } | null {
  const wanted = key.toLowerCase();
  const actions = Object.entries(getShortcutsConfig().bindings)
    .filter(([id, b]) => b.enabled && b.key.toLowerCase() === wanted && id !== excludeAction)
    .map(([id]) => id);
  return actions.length ? { key, actions } : null;
}

const MODIFIERS = new Set(["cmd", "ctrl", "alt", "shift"]);
const NAMED_KEYS = new Set([
  "space",
  "return",
  "enter",
  "tab",
  "backspace",
  "delete",
  "esc",
  "escape",
  "up",
  "down",
  "left",
  "right",
  "backslash",
  "slash",
  "comma",
  "period",
  "minus",
  "equal",
  "plus",
  "bracketleft",
  "bracketright",
  "semicolon",
  "quote",
  "grave",
]);

function isKeyPart(part: string): boolean {
  if (MODIFIERS.has(part) || NAMED_KEYS.has(part)) return true;
  if (/^[a-z0-9]$/.test(part)) return true;
  const f = /^f([1-9]|1[0-2])$/.exec(part);
  return f !== null;
}

export function validateShortcutKey(key: string): boolean {
  const parts = key
    .toLowerCase()
    .split("+")
    .map((p) => p.trim());
  if (parts.length < 2) return false;
  if (!parts.some((p) => MODIFIERS.has(p))) return false;
  return parts.every(isKeyPart);
}

export function formatShortcutKeyForDisplay(key: string): string {
  return key
    .split("+")
    .map((p) => p.trim())
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1))
    .join(" + ");
}

export function getAllShortcutActions(includeCustom = false): ShortcutAction[] {
  const actions = [...DEFAULT_SHORTCUT_ACTIONS];
  if (includeCustom) {
    const custom = getShortcutsConfig().customActions;
    if (custom.length) actions.push(...custom);
  }
  return actions;
}
