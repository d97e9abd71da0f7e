// The application state every window shares through local storage: stored settings, the
// customizable settings and the start-up tasks, each in its own hook; this file composes them.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, type ReactNode } from "react";
import type { ActiveAnswerStyle, ScreenshotConfiguration, SelectedAudioDevices } from "../settings/appState";
import type { CursorType, CustomizableState } from "../settings/customizable";
import type { AnswerPipelineMode, ContextPipelineMode } from "../settings/pipeline";
import { STORAGE_KEYS } from "../settings/storage";
import { useCustomizable } from "./useCustomizable";
import { useStartupTasks } from "./useStartupTasks";
import { useStoredSettings } from "./useStoredSettings";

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

/** `started`: whether the start-up work (shortcuts, settings applied through the shell, the
 * reference store) may run; it runs once it is true. */
export function AppProvider({ started = true, children }: { started?: boolean; children: ReactNode }) {
  // The toggles reload every stored setting after they took effect; loadData is defined below.
  const loadDataRef = useRef<() => void>(() => {});
  const afterChange = useCallback(() => loadDataRef.current(), []);

  const stored = useStoredSettings();
  useStartupTasks(afterChange, stored.setScreenshotConfiguration, started);
  const custom = useCustomizable(afterChange, started);
  const { reload: reloadStored } = stored;
  const { reload: reloadCustomizable } = custom;

  const loadData = useCallback(() => {
    reloadStored();
    reloadCustomizable();
  }, [reloadStored, reloadCustomizable]);
  loadDataRef.current = loadData;

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key && SYNCED_STORAGE_KEYS.includes(event.key)) loadData();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [loadData]);

  const value = useMemo<AppState>(
    () => ({
      systemPrompt: stored.systemPrompt,
      setSystemPrompt: stored.setSystemPrompt,
      screenshotConfiguration: stored.screenshotConfiguration,
      setScreenshotConfiguration: stored.setScreenshotConfiguration,
      customizable: custom.customizable,
      selectedAudioDevices: stored.selectedAudioDevices,
      setSelectedAudioDevices: stored.setSelectedAudioDevices,
      activeAnswerStyle: stored.activeAnswerStyle,
      setActiveAnswerStyle: stored.setActiveAnswerStyle,
      contextPipelineMode: stored.contextPipelineMode,
      setContextPipelineMode: stored.setContextPipelineMode,
      referenceKnowledgeEnabled: stored.referenceKnowledgeEnabled,
      setReferenceKnowledgeEnabled: stored.setReferenceKnowledgeEnabled,
      answerPipelineMode: stored.answerPipelineMode,
      setAnswerPipelineMode: stored.setAnswerPipelineMode,
      toggleAppIconVisibility: custom.toggleAppIconVisibility,
      toggleAlwaysOnTop: custom.toggleAlwaysOnTop,
      toggleAutostart: custom.toggleAutostart,
      setCursorType: custom.setCursorType,
      setStealthModeEnabled: custom.setStealthModeEnabled,
      loadData,
    }),
    [stored, custom, loadData],
  );

  return <AppContext.Provider value={value}>{children}</AppContext.Provider>;
}

export function useApp(): AppState {
  const value = useContext(AppContext);
  if (!value) throw new Error("useApp must be used within a AppProvider");
  return value;
}
