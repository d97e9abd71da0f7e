// What every page does once at start, in this order: send the shortcut bindings, choose the
// first-start screenshot settings, load the stored state, build the reference store, note the start.
import { useEffect } from "react";
import { trackAppStart } from "../lib/analytics";
import { getAppVersion } from "../lib/version";
import { readStoredScreenshotConfiguration, type ScreenshotConfiguration } from "../settings/appState";
import { getShortcutsConfig } from "../settings/shortcuts";
import { AUTO_CONFIGS_ENABLED_KEY, STORAGE_KEYS, safeLocalStorage } from "../settings/storage";
import { appCommands } from "../shell/commands";

const FIRST_START_SCREENSHOT: ScreenshotConfiguration = {
  mode: "auto",
  autoPrompt: "Analyze the screenshot and provide insights",
  enabled: false,
};

/** Call before any hook whose effects talk to the shell, so the bindings are sent first. Nothing
 * runs before `started`. */
export function useStartupTasks(
  loadData: () => void,
  setScreenshotConfiguration: (config: ScreenshotConfiguration) => void,
  started: boolean,
): void {
  useEffect(() => {
    if (!started) return;
    appCommands
      .updateShortcuts(getShortcutsConfig())
      .catch((error) => console.error("Failed to update shortcuts:", error));

    if (safeLocalStorage.getItem(AUTO_CONFIGS_ENABLED_KEY) === null) {
      setScreenshotConfiguration(FIRST_START_SCREENSHOT);
      // Stored, not only held here: the other window starts with the key already set and reads
      // the stored configuration, so both windows show and use this one from the first start.
      // A configuration the user already chose stays.
      if (readStoredScreenshotConfiguration() === null) {
        safeLocalStorage.setItem(STORAGE_KEYS.SCREENSHOT_CONFIG, JSON.stringify(FIRST_START_SCREENSHOT));
      }
      safeLocalStorage.setItem(AUTO_CONFIGS_ENABLED_KEY, "true");
    }

    loadData();
    // The reference store and the automation hooks load as chunks of their own, so the first
    // screen never waits for their code; the hooks only while WebDriver drives the page.
    import("../references/referenceStore")
      .then((m) => m.initContextReferenceStore()) // logs its own failure to build
      .catch((error) => console.error("Failed to load the reference store:", error));
    if (navigator.webdriver === true) {
      import("./automationHooks")
        .then((m) => m.installAutomationHooks())
        .catch((error) => console.error("Failed to load the automation hooks:", error));
    }
    getAppVersion()
      .then((version) => trackAppStart(version, ""))
      .catch((error) => console.debug("Failed to track app start:", error));
  }, [loadData, setScreenshotConfiguration, started]);
}
