// Keyboard move fallback: the move binding's modifiers plus an arrow key move the window even
// when the global key grab did not take.
import { appCommands } from "../shell/commands";
import { getShortcutsConfig } from "../settings/shortcuts";

export const MOVE_WINDOW_DIRECTIONS: Readonly<Record<string, "up" | "down" | "left" | "right">> = {
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
};
export const MOVE_WINDOW_STEP = 12;

type Modifiers = Pick<KeyboardEvent, "metaKey" | "ctrlKey" | "altKey" | "shiftKey">;

/** True when the pressed modifiers are exactly the ones the binding names. */
export function shortcutModifiersMatch(binding: string, event: Modifiers): boolean {
  const wanted = { meta: false, ctrl: false, alt: false, shift: false };
  for (const raw of binding.split("+")) {
    const part = raw.trim().toLowerCase();
    if (["command", "cmd", "meta", "super"].includes(part)) wanted.meta = true;
    else if (part === "ctrl" || part === "control") wanted.ctrl = true;
    else if (part === "alt" || part === "option") wanted.alt = true;
    else if (part === "shift") wanted.shift = true;
  }
  return (
    wanted.meta === event.metaKey &&
    wanted.ctrl === event.ctrlKey &&
    wanted.alt === event.altKey &&
    wanted.shift === event.shiftKey
  );
}

export function handleMoveKey(event: KeyboardEvent): void {
  const direction = MOVE_WINDOW_DIRECTIONS[event.key];
  if (!direction) return;
  const binding = getShortcutsConfig().bindings.move_window;
  if (!binding || !binding.enabled || binding.key.trim() === "") return;
  if (!shortcutModifiersMatch(binding.key, event)) return;
  event.preventDefault();
  event.stopPropagation();
  appCommands
    .moveWindow(direction, MOVE_WINDOW_STEP)
    .catch((error) => console.error("Failed to move overlay with keyboard fallback:", error));
}
