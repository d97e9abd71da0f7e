// The plain stored settings of the application state: system prompt, screenshot configuration,
// audio devices, answer style and the pipeline modes. `reload` reads them all from storage again.
import { useCallback, useMemo, useState } from "react";
import {
  getStoredAnswerPipelineMode,
  getStoredContextPipelineMode,
  getStoredReferenceKnowledgeEnabled,
  setStoredAnswerPipelineMode,
  setStoredContextPipelineMode,
  setStoredReferenceKnowledgeEnabled,
  type AnswerPipelineMode,
  type ContextPipelineMode,
} from "../settings/pipeline";
import { DEFAULT_SYSTEM_PROMPT } from "../settings/prompts";
import {
  EMPTY_AUDIO_DEVICES,
  getStoredSystemPrompt,
  readActiveAnswerStyle,
  INITIAL_SCREENSHOT_CONFIGURATION,
  readStoredAudioDevices,
  readStoredScreenshotConfiguration,
  type ActiveAnswerStyle,
  type ScreenshotConfiguration,
  type SelectedAudioDevices,
} from "../settings/appState";

export function useStoredSettings() {
  const [systemPrompt, setSystemPrompt] = useState(() => getStoredSystemPrompt() ?? DEFAULT_SYSTEM_PROMPT);
  const [screenshotConfiguration, setScreenshotConfiguration] = useState(INITIAL_SCREENSHOT_CONFIGURATION);
  const [selectedAudioDevices, setSelectedAudioDevices] = useState(
    () => readStoredAudioDevices() ?? structuredClone(EMPTY_AUDIO_DEVICES),
  );
  const [activeAnswerStyle, setActiveAnswerStyle] = useState<ActiveAnswerStyle | null>(readActiveAnswerStyle);
  const [contextPipelineMode, setContextPipelineModeState] = useState(getStoredContextPipelineMode);
  const [referenceKnowledgeEnabled, setReferenceKnowledgeState] = useState(getStoredReferenceKnowledgeEnabled);
  const [answerPipelineMode, setAnswerPipelineModeState] = useState(getStoredAnswerPipelineMode);

  const reload = useCallback(() => {
    setSystemPrompt(getStoredSystemPrompt());
    const screenshot = readStoredScreenshotConfiguration();
    if (screenshot) setScreenshotConfiguration(screenshot);
    setContextPipelineModeState(getStoredContextPipelineMode());
    setReferenceKnowledgeState(getStoredReferenceKnowledgeEnabled());
    setAnswerPipelineModeState(getStoredAnswerPipelineMode());
    const devices = readStoredAudioDevices();
    if (devices) setSelectedAudioDevices(devices);
    setActiveAnswerStyle(readActiveAnswerStyle());
  }, []);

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

  return useMemo(
    () => ({
      systemPrompt,
      setSystemPrompt,
      screenshotConfiguration,
      setScreenshotConfiguration: setScreenshotConfiguration as (config: ScreenshotConfiguration) => void,
      selectedAudioDevices,
      setSelectedAudioDevices: setSelectedAudioDevices as (devices: SelectedAudioDevices) => void,
      activeAnswerStyle,
      setActiveAnswerStyle: setActiveAnswerStyle as (style: ActiveAnswerStyle | null) => void,
      contextPipelineMode,
      setContextPipelineMode,
      referenceKnowledgeEnabled,
      setReferenceKnowledgeEnabled,
      answerPipelineMode,
      setAnswerPipelineMode,
      reload,
    }),
    [
      systemPrompt,
      setSystemPrompt,
      screenshotConfiguration,
      setScreenshotConfiguration,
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
      reload,
    ],
  );
}
