// The overlay bar's application-level behaviour: shortcut set-up, the keyboard move fallback,
// the report of shortcuts that could not be registered, and tooltip suppression.
import { useEffect } from "react";
import { appCommands } from "../shell/commands";
import { getShortcutsConfig } from "../settings/shortcuts";
import { handleMoveKey } from "./keyboardMove";
import { useTitles } from "./useTitles";

export const SHORTCUT_REGISTRATION_ERROR_EVENT = "shortcutRegistrationError";

export function useOverlayApp(): void {
  useEffect(() => {
    appCommands
      .updateShortcuts(getShortcutsConfig())
      .catch((error) => console.error("Failed to initialize shortcuts:", error));
  }, []);

  useEffect(() => {
    window.addEventListener("keydown", handleMoveKey, true);
    return () => window.removeEventListener("keydown", handleMoveKey, true);
  }, []);

  useEffect(() => {
    const onFailed = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      const entries = Array.isArray(detail)
        ? detail.filter((e): e is [string, string, string] => Array.isArray(e) && !!e[0] && !!e[1])
        : [];
      if (entries.length > 0) console.warn("Some shortcuts could not be registered:", entries);
    };
    window.addEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onFailed);
    return () => window.removeEventListener(SHORTCUT_REGISTRATION_ERROR_EVENT, onFailed);
  }, []);

  useTitles();
}
