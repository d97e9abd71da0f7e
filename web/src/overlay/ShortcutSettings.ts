// The keyboard-shortcut list, for the dashboard's interaction settings.
export { ShortcutManager } from "./shortcuts/ShortcutManager";
