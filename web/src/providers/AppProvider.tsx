import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { applyCursorType } from "../lib/cursor";
import { trackAppStart } from "../lib/analytics";
import { getAppVersion } from "../lib/version";
import { installAutomationHooks } from "../answer/automationHooks";
import { initContextReferenceStore } from "../references/referenceStore";
import {
  AUTO_CONFIGS_ENABLED_KEY,
  DEFAULT_CUSTOMIZABLE_STATE,
  DEFAULT_SYSTEM_PROMPT,
  EMPTY_AUDIO_DEVICES,
  INITIAL_SCREENSHOT_CONFIGURATION,
  STORAGE_KEYS,
  getCustomizableState,
  getShortcutsConfig,
  getStoredAnswerPipelineMode,
  getStoredContextPipelineMode,
  getStoredReferenceKnowledgeEnabled,
  getStoredSystemPrompt,
  readActiveAnswerStyle,
  readStoredAudioDevices,
  readStoredScreenshotConfiguration,
  safeLocalStorage,
  setCustomizableState,
  setStoredAnswerPipelineMode,
  setStoredContextPipelineMode,
  setStoredReferenceKnowledgeEnabled,
  updateAlwaysOnTop,
  updateAppIconVisibility,
  updateAutostart,
  updateCursorType,
  type ActiveAnswerStyle,
  type AnswerPipelineMode,
  type ContextPipelineMode,
  type CursorType,
  type CustomizableState,
  type ScreenshotConfiguration,
  type SelectedAudioDevices,
} from "../settings";
import { autostart, invoke, listen, setContentProtectionForAllWindows } from "../shell";

export interface AppState {
  systemPrompt: string;
  setSystemPrompt: (prompt: string) => void;
  screenshotConfiguration: ScreenshotConfiguration;
  setScreenshotConfiguration: (config: ScreenshotConfiguration) => void;
  customizable: CustomizableState;
  selectedAudioDevices: SelectedAudioDevices;
  setSelectedAudioDevices: (devices: SelectedAudioDevices) => void;
  activeAnswerStyle: ActiveAnswerStyle | null;
  setActiveAnswerStyle: (style: ActiveAnswerStyle | null) => void;
  contextPipelineMode: ContextPipelineMode;
  setContextPipelineMode: (mode: ContextPipelineMode) => void;
  referenceKnowledgeEnabled: boolean;
  setReferenceKnowledgeEnabled: (enabled: boolean) => void;
  answerPipelineMode: AnswerPipelineMode;
  setAnswerPipelineMode: (mode: AnswerPipelineMode) => void;
  toggleAppIconVisibility: (visible: boolean) => Promise<void>;
  toggleAlwaysOnTop: (enabled: boolean) => Promise<void>;
  toggleAutostart: (enabled: boolean) => Promise<void>;
  setCursorType: (type: CursorType) => void;
  setStealthModeEnabled: (enabled: boolean) => Promise<void>;
  loadData: () => void;
}

const AppContext = createContext<AppState | null>(null);

/** Storage keys whose change in another window reloads this window's state. */
export const SYNCED_STORAGE_KEYS: readonly string[] = [
  STORAGE_KEYS.SYSTEM_PROMPT,
  STORAGE_KEYS.SCREENSHOT_CONFIG,
  STORAGE_KEYS.CUSTOMIZABLE,
  STORAGE_KEYS.SELECTED_AUDIO_DEVICES,
  STORAGE_KEYS.SELECTED_ANSWER_STYLE_SOURCE,
  STORAGE_KEYS.SELECTED_ANSWER_STYLE_ID,
  STORAGE_KEYS.ACTIVE_ANSWER_STYLE_NAME,
  STORAGE_KEYS.ACTIVE_ANSWER_STYLE_DESCRIPTION,
  STORAGE_KEYS.ACTIVE_ANSWER_STYLE_PROMPT,
];

const FIRST_START_SCREENSHOT: ScreenshotConfiguration = {
  mode: "auto",
  autoPrompt: "Analyze the screenshot and provide insights",
  enabled: false,
};

const setAutostart = (enabled: boolean) => (enabled ? autostart.enable() : autostart.disable());

export function AppProvider({ children }: { children: ReactNode }) {
  const [systemPrompt, setSystemPrompt] = useState(() => getStoredSystemPrompt() ?? DEFAULT_SYSTEM_PROMPT);
  const [screenshotConfiguration, setScreenshotConfiguration] = useState(INITIAL_SCREENSHOT_CONFIGURATION);
  const [customizable, setCustomizable] = useState<CustomizableState>(() => structuredClone(DEFAULT_CUSTOMIZABLE_STATE));
  const [selectedAudioDevices, setSelectedAudioDevices] = useState(
    () => readStoredAudioDevices() ?? structuredClone(EMPTY_AUDIO_DEVICES),
  );
  const [activeAnswerStyle, setActiveAnswerStyle] = useState<ActiveAnswerStyle | null>(readActiveAnswerStyle);
  const [contextPipelineMode, setContextPipelineModeState] = useState(getStoredContextPipelineMode);
  const [referenceKnowledgeEnabled, setReferenceKnowledgeState] = useState(getStoredReferenceKnowledgeEnabled);
  const [answerPipelineMode, setAnswerPipelineModeState] = useState(getStoredAnswerPipelineMode);

  const customizableRef = useRef(customizable);
  customizableRef.current = customizable;

  const loadData = useCallback(() => {
    setSystemPrompt(getStoredSystemPrompt());
    const screenshot = readStoredScreenshotConfiguration();
    if (screenshot) setScreenshotConfiguration(screenshot);

    const storedRaw = safeLocalStorage.getItem(STORAGE_KEYS.CUSTOMIZABLE);
    const state = getCustomizableState();
    setCustomizable(state);
    customizableRef.current = state;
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

    setContextPipelineModeState(getStoredContextPipelineMode());
    setReferenceKnowledgeState(getStoredReferenceKnowledgeEnabled());
    setAnswerPipelineModeState(getStoredAnswerPipelineMode());
    const devices = readStoredAudioDevices();
    if (devices) setSelectedAudioDevices(devices);
    setActiveAnswerStyle(readActiveAnswerStyle());
  }, []);

  // Start-up, once per page, in this order.
  useEffect(() => {
    invoke("update_shortcuts", { config: getShortcutsConfig() }).catch((error) =>
      console.error("Failed to update shortcuts:", error),
    );

    if (safeLocalStorage.getItem(AUTO_CONFIGS_ENABLED_KEY) === null) {
      setScreenshotConfiguration(FIRST_START_SCREENSHOT);
      safeLocalStorage.setItem(AUTO_CONFIGS_ENABLED_KEY, "true");
    }

    loadData();
    void initContextReferenceStore(); // logs its own failure
    installAutomationHooks();
    getAppVersion()
      .then((version) => trackAppStart(version, ""))
      .catch((error) => console.debug("Failed to track app start:", error));
  }, [loadData]);

  // Applied at start (defaults) and whenever the customizable state changes.
  useEffect(() => {
    Promise.all([
      invoke("set_app_icon_visibility", { visible: customizable.appIcon.isVisible }),
      invoke("set_always_on_top", { enabled: customizable.alwaysOnTop.isEnabled }),
    ]).catch((error) => console.error("Failed to apply customizable settings:", error));
  }, [customizable.appIcon.isVisible, customizable.alwaysOnTop.isEnabled]);

  // Launch at login, first run only.
  useEffect(() => {
    if (safeLocalStorage.getItem(STORAGE_KEYS.AUTOSTART_INITIALIZED) !== null) return;
    setAutostart(customizableRef.current.autostart.isEnabled)
      .then(() => safeLocalStorage.setItem(STORAGE_KEYS.AUTOSTART_INITIALIZED, "true"))
      .catch((error) => console.debug("Autostart initialization skipped:", error));
  }, []);

  useEffect(() => {
    let ended = false;
    const unlisteners: Array<() => void> = [];
    const onIcon = (visible: boolean) => () => {
      if (getCustomizableState().appIcon.isVisible !== visible) return;
      invoke("set_app_icon_visibility", { visible }).catch((error) =>
        console.error("Failed to set app icon visibility:", error),
      );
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

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key && SYNCED_STORAGE_KEYS.includes(event.key)) loadData();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadData]);

  const setContextPipelineMode = useCallback((mode: ContextPipelineMode) => {
    setStoredContextPipelineMode(mode);
    setContextPipelineModeState(mode);
  }, []);
  const setReferenceKnowledgeEnabled = useCallback((enabled: boolean) => {
    setStoredReferenceKnowledgeEnabled(enabled);
    setReferenceKnowledgeState(enabled);
  }, []);
  const setAnswerPipelineMode = useCallback((mode: AnswerPipelineMode) => {
    setStoredAnswerPipelineMode(mode);
    setAnswerPipelineModeState(mode);
  }, []);

  const isStealth = () => customizableRef.current.stealthMode.isEnabled;

  const commit = (state: CustomizableState) => {
    customizableRef.current = state;
    setCustomizable(state);
  };

  const toggleAppIconVisibility = useCallback(
    async (visible: boolean) => {
      if (isStealth()) return;
      try {
        commit(updateAppIconVisibility(visible));
        await invoke("set_app_icon_visibility", { visible });
        loadData();
      } catch (error) {
        console.error("Failed to toggle app icon visibility:", error);
      }
    },
    [loadData],
  );

  const toggleAlwaysOnTop = useCallback(
    async (enabled: boolean) => {
      if (isStealth()) return;
      try {
        commit(updateAlwaysOnTop(enabled));
        await invoke("set_always_on_top", { enabled });
        loadData();
      } catch (error) {
        console.error("Failed to toggle always on top:", error);
      }
    },
    [loadData],
  );

  const toggleAutostart = useCallback(
    async (enabled: boolean) => {
      try {
        commit(updateAutostart(enabled));
        await setAutostart(enabled);
        loadData();
      } catch (error) {
        console.error("Failed to toggle autostart:", error);
        commit(updateAutostart(!enabled));
      }
    },
    [loadData],
  );

  const setCursorType = useCallback(
    (type: CursorType) => {
      if (isStealth() && type !== "invisible") return;
      const next = { ...customizableRef.current, cursor: { type } };
      commit(next);
      applyCursorType(type);
      updateCursorType(type);
      loadData();
    },
    [loadData],
  );

  const setStealthModeEnabled = useCallback(async (enabled: boolean) => {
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
        invoke("set_app_icon_visibility", { visible: !enabled }),
        invoke("set_always_on_top", { enabled: true }),
        setContentProtectionForAllWindows(enabled),
      ]);
    } catch (error) {
      console.error("Failed to apply stealth mode runtime effects:", error);
    }
  }, []);

  const value = useMemo<AppState>(
    () => ({
      systemPrompt,
      setSystemPrompt,
      screenshotConfiguration,
      setScreenshotConfiguration,
      customizable,
      selectedAudioDevices,
      setSelectedAudioDevices,
      activeAnswerStyle,
      setActiveAnswerStyle,
      contextPipelineMode,
      setContextPipelineMode,
      referenceKnowledgeEnabled,
      setReferenceKnowledgeEnabled,
      answerPipelineMode,
      setAnswerPipelineMode,
      toggleAppIconVisibility,
      toggleAlwaysOnTop,
      toggleAutostart,
      setCursorType,
      setStealthModeEnabled,
      loadData,
    }),
    [
      systemPrompt,
      screenshotConfiguration,
      customizable,
      selectedAudioDevices,
      activeAnswerStyle,
      contextPipelineMode,
      setContextPipelineMode,
      referenceKnowledgeEnabled,
      setReferenceKnowledgeEnabled,
      answerPipelineMode,
      setAnswerPipelineMode,
      toggleAppIconVisibility,
      toggleAlwaysOnTop,
      toggleAutostart,
      setCursorType,
      setStealthModeEnabled,
      loadData,
    ],
  );

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppState {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within a AppProvider");
  return value;
}
