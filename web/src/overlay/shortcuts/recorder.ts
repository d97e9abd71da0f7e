// Rules of the shortcut key recorder: a key press becomes the parts of a key text in the
// global-shortcut service's form ("ctrl+shift+k"; for Move Window only modifiers).
import { copy } from "../../copy/copy";
import { validateShortcutKey, type Platform } from "../../settings/shortcuts";

export const MOVE_WINDOW_ACTION = "move_window";

const KEY_NAMES: Record<string, string> = {
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  " ": "space",
  escape: "esc",
  enter: "return",
  backspace: "backspace",
  delete: "delete",
  tab: "tab",
  "[": "bracketleft",
  "]": "bracketright",
  ";": "semicolon",
  "'": "quote",
  "`": "grave",
  "\\": "backslash",
  "/": "slash",
  ",": "comma",
  ".": "period",
  "-": "minus",
  "=": "equal",
  "+": "plus",
};

const ARROWS = new Set(["up", "down", "left", "right"]);
const MODIFIER_KEYS = new Set(["control", "alt", "shift", "meta"]);

export function mapRecorderKey(key: string): string {
  const lower = key.toLowerCase();
  return KEY_NAMES[lower] ?? lower;
}

export interface RecorderKeyPress {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** A press either gives the new recording or a message (the recording then stays as it was). */
export type RecorderOutcome = { parts: string[] } | { message: string };

export function recordKeyPress(press: RecorderKeyPress, action: string, platform: Platform): RecorderOutcome {
  const r = copy.shortcuts.recorder;
  const modifiers: string[] = [];
  if (press.metaKey || press.ctrlKey) modifiers.push(platform === "macos" ? "cmd" : "ctrl");
  if (press.altKey) modifiers.push("alt");
  if (press.shiftKey) modifiers.push("shift");
  const key = mapRecorderKey(press.key);

  if (action === MOVE_WINDOW_ACTION) {
    if (ARROWS.has(key)) return { message: r.moveWindowArrowError };
    return modifiers.length > 0 ? { parts: modifiers } : { message: r.modifierRequired };
  }
  const parts = MODIFIER_KEYS.has(key) ? modifiers : [...modifiers, key];
  return parts.length >= 2 ? { parts } : { message: r.comboRequired };
}

export function isRecordingComplete(parts: string[], action: string): boolean {
  return parts.length >= (action === MOVE_WINDOW_ACTION ? 1 : 2);
}

/**
 * Checks a recording before it is saved: locally, then with the shell's own parser. Gives the
 * key text, or throws an Error with the message to show.
 */
export async function checkRecording(
  parts: string[],
  action: string,
  validateInShell: (key: string) => Promise<boolean>,
): Promise<string> {
  const r = copy.shortcuts.recorder;
  const isMove = action === MOVE_WINDOW_ACTION;
  if (!isRecordingComplete(parts, action)) throw new Error(isMove ? r.moveWindowNeedsModifier : r.shortcutNeedsCombo);
  const key = parts.join("+");
  if (isMove) return key;
  if (!validateShortcutKey(key)) throw new Error(r.invalidCombination);
  let supported: boolean;
  try {
    supported = await validateInShell(key);
  } catch {
    throw new Error(r.validationFailure);
  }
  if (!supported) throw new Error(r.unsupportedCombination);
  return key;
}
