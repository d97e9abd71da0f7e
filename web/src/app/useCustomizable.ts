// The customizable settings (app icon, always on top, launch at login, cursor, stealth mode): their
// state, the toggles that apply them through the shell, and the shell events that ask for them.
import { useCallback, useMemo, useEffect, useRef, useState } from "react";
import { applyCursorType } from "../lib/cursor";
import {
  DEFAULT_CUSTOMIZABLE_STATE,
  getCustomizableState,
  setCustomizableState,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutostart,
  updateCursorType,
  type CursorType,
  type CustomizableState,
} from "../settings/customizable";
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";
import { listen } from "../shell/bridge";
import { appCommands } from "../shell/commands";
import { autostart, setContentProtectionForAllWindows } from "../shell/services";

const setAutostart = (enabled: boolean) => (enabled ? autostart.enable() : autostart.disable());

/** `afterChange` runs after a toggle took effect (the provider reloads every stored setting).
 * Nothing is applied through the shell before `started`. */
export function useCustomizable(afterChange: () => void, started: boolean) {
  const [customizable, setCustomizable] = useState<CustomizableState>(() =>
    structuredClone(DEFAULT_CUSTOMIZABLE_STATE),
  );
  const customizableRef = useRef(customizable);
  customizableRef.current = customizable;

  const commit = useCallback((state: CustomizableState) => {
    customizableRef.current = state;
    setCustomizable(state);
  }, []);

  /** Reads the stored state, applies cursor and stealth, and stores defaults on a first start. */
  const reload = useCallback(() => {
    const storedRaw = safeLocalStorage.getItem(STORAGE_KEYS.CUSTOMIZABLE);
    const state = getCustomizableState();
    commit(state);
    applyCursorType(state.cursor.type);
    if (state.stealthMode.isEnabled) {
      setContentProtectionForAllWindows(true).catch((error) =>
        console.error("Failed to apply startup content protection:", error),
      );
    }
    if (!storedRaw) {
      setCustomizableState(state);
    } else {
      let hasAutostart = true;
      try {
        hasAutostart = Boolean((JSON.parse(storedRaw) as Partial<CustomizableState>)?.autostart);
      } catch {
        hasAutostart = true; // unreadable: getCustomizableState already logged it
      }
      if (!hasAutostart) {
        setCustomizableState(state);
        applyCursorType(state.cursor.type);
      }
    }
  }, [commit]);

  // Applied at start (defaults) and whenever the customizable state changes.
  useEffect(() => {
    if (!started) return;
    Promise.all([
      appCommands.setAppIconVisibility(customizable.appIcon.isVisible),
      appCommands.setAlwaysOnTop(customizable.alwaysOnTop.isEnabled),
    ]).catch((error) => console.error("Failed to apply customizable settings:", error));
  }, [started, customizable.appIcon.isVisible, customizable.alwaysOnTop.isEnabled]);

  // Launch at login, first run only.
  useEffect(() => {
    if (!started || safeLocalStorage.getItem(STORAGE_KEYS.AUTOSTART_INITIALIZED) !== null) return;
    setAutostart(customizableRef.current.autostart.isEnabled)
      .then(() => safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true"))
      .catch((error) => console.debug("Autostart initialization skipped:", error));
  }, [started]);

  useEffect(() => {
    let ended = false;
    const unlisteners: Array<() => void> = [];
    const onIcon = (visible: boolean) => () => {
      if (getCustomizableState().appIcon.isVisible !== visible) return;
      appCommands
        .setAppIconVisibility(visible)
        .catch((error) => console.error("Failed to set app icon visibility:", error));
    };
    for (const [event, handler] of [
      ["handle-app-icon-on-hide", onIcon(false)],
      ["handle-app-icon-on-show", onIcon(true)],
    ] as const) {
      listen(event, handler)
        .then((unlisten) => (ended ? unlisten() : unlisteners.push(unlisten)))
        .catch((error) => console.error(`Failed to listen for ${event}:`, error));
    }
    return () => {
      ended = true;
      unlisteners.forEach((u) => u());
    };
  }, []);

  const isStealth = () => customizableRef.current.stealthMode.isEnabled;

  /** A toggle stealth mode locks: store the state, apply it through the shell, reload. */
  const lockedToggle = useCallback(
    (update: (on: boolean) => CustomizableState, apply: (on: boolean) => Promise<unknown>, failure: string) =>
      async (on: boolean) => {
        if (customizableRef.current.stealthMode.isEnabled) return;
        try {
          commit(update(on));
          await apply(on);
          afterChange();
        } catch (error) {
          console.error(failure, error);
        }
      },
    [afterChange, commit],
  );
  const toggleAppIconVisibility = useMemo(
    () =>
      lockedToggle(updateAppIconVisibility, appCommands.setAppIconVisibility, "Failed to toggle app icon visibility:"),
    [lockedToggle],
  );
  const toggleAlwaysOnTop = useMemo(
    () => lockedToggle(updateAlwaysOnTop, appCommands.setAlwaysOnTop, "Failed to toggle always on top:"),
    [lockedToggle],
  );

  const toggleAutostart = useCallback(
    async (enabled: boolean) => {
      try {
        commit(updateAutostart(enabled));
        await setAutostart(enabled);
        afterChange();
      } catch (error) {
        console.error("Failed to toggle autostart:", error);
        commit(updateAutostart(!enabled));
      }
    },
    [afterChange, commit],
  );

  const setCursorType = useCallback(
    (type: CursorType) => {
      if (isStealth() && type !== "invisible") return;
      commit({ ...customizableRef.current, cursor: { type } });
      applyCursorType(type);
      updateCursorType(type);
      afterChange();
    },
    [afterChange, commit],
  );

  const setStealthModeEnabled = useCallback(
    async (enabled: boolean) => {
      const next: CustomizableState = {
        ...customizableRef.current,
        stealthMode: { isEnabled: enabled },
        appIcon: { isVisible: !enabled },
        alwaysOnTop: { isEnabled: true },
        cursor: { type: enabled ? "invisible" : "default" },
      };
      setCustomizableState(next);
      commit(next);
      applyCursorType(next.cursor.type);
      try {
        await Promise.all([
          appCommands.setAppIconVisibility(!enabled),
          appCommands.setAlwaysOnTop(true),
          setContentProtectionForAllWindows(enabled),
        ]);
      } catch (error) {
        console.error("Failed to apply stealth mode runtime effects:", error);
      }
    },
    [commit],
  );

  return useMemo(
    () => ({
      customizable,
      reload,
      toggleAppIconVisibility,
      toggleAlwaysOnTop,
      toggleAutostart,
      setCursorType,
      setStealthModeEnabled,
    }),
    [
      customizable,
      reload,
      toggleAppIconVisibility,
      toggleAlwaysOnTop,
      toggleAutostart,
      setCursorType,
      setStealthModeEnabled,
    ],
  );
}
