// Shortcut listeners for any page of the window, and the shell's registration queries.
import { useEffect, useMemo } from "react";
import { getShortcutsConfig } from "../../settings/shortcuts";
import { appCommands } from "../../shell/commands";
import {
  registerAudioCallback,
  registerCustomShortcutCallback,
  registerInputRef,
  registerScreenshotCallback,
  registerSystemAudioCallback,
  setupShortcutListeners,
  unregisterCustomShortcutCallback,
} from "./registry";

export function useGlobalShortcuts() {
  useEffect(() => {
    void setupShortcutListeners();
    // Listeners stay installed after this page stops using them; the next setup replaces them.
  }, []);

  return useMemo(
    () => ({
      checkShortcutsRegistered: async (): Promise<boolean> => {
        try {
          return await appCommands.checkShortcutsRegistered();
        } catch (error) {
          console.error("Failed to check shortcuts:", error);
          return false;
        }
      },
      getShortcuts: async (): Promise<Record<string, string> | null> => {
        try {
          return await appCommands.getRegisteredShortcuts();
        } catch (error) {
          console.error("Failed to get shortcuts:", error);
          return null;
        }
      },
      updateShortcuts: async (): Promise<boolean> => {
        try {
          await appCommands.updateShortcuts(getShortcutsConfig());
          return true;
        } catch (error) {
          console.error("Failed to update shortcuts:", error);
          return false;
        }
      },
      registerInputRef,
      registerAudioCallback,
      registerScreenshotCallback,
      registerSystemAudioCallback,
      registerCustomShortcutCallback,
      unregisterCustomShortcutCallback,
    }),
    [],
  );
}
