// Local storage access that never throws, and the names of every settings key.

export const STORAGE_KEYS = {
  THEME: "theme",
  TRANSPARENCY: "transparency",
  SYSTEM_PROMPT: "system_prompt",
  SELECTED_SYSTEM_PROMPT_ID: "selected_system_prompt_id",
  SELECTED_DEFAULT_INSTRUCTION_ID: "selected_default_instruction_id",
  SCREENSHOT_CONFIG: "screenshot_config",
  SYSTEM_AUDIO_CONTEXT: "system_audio_context",
  SYSTEM_AUDIO_STREAMING_STT_ENABLED: "system_audio_streaming_stt_enabled",
  SYSTEM_AUDIO_STREAMING_STT_DIAGNOSTICS: "system_audio_streaming_stt_diagnostics",
  CUSTOMIZABLE: "customizable",
  SHORTCUTS: "shortcuts",
  AUTOSTART_INITIALIZED: "autostart_initialized",
  SELECTED_AUDIO_DEVICES: "selected_audio_devices",
  RESPONSE_SETTINGS: "response_settings",
  SELECTED_AUDIENCE_PRESET_ID: "selected_audience_preset_id",
  SELECTED_AUDIENCE_CUSTOM_PROMPT: "selected_audience_custom_prompt",
  SELECTED_ANSWER_STYLE_SOURCE: "selected_answer_style_source",
  SELECTED_ANSWER_STYLE_ID: "selected_answer_style_id",
  ACTIVE_ANSWER_STYLE_NAME: "active_answer_style_name",
  ACTIVE_ANSWER_STYLE_DESCRIPTION: "active_answer_style_description",
  ACTIVE_ANSWER_STYLE_PROMPT: "active_answer_style_prompt",
  ANSWER_PIPELINE_MODE: "answer_pipeline_mode",
  CONTEXT_PIPELINE_MODE: "context_pipeline_mode",
  REFERENCE_KNOWLEDGE_ENABLED: "reference_knowledge_enabled",
  ONBOARDING_COMPLETED: "onboarding_completed",
  ONBOARDING_DISMISSED: "onboarding_dismissed",
  ONBOARDING_COMPLETED_STEPS: "onboarding_completed_steps",
} as const;

/** Keys outside STORAGE_KEYS that other modules share. */
export const VAD_CONFIG_KEY = "vad_config";
export const AUTO_CONFIGS_ENABLED_KEY = "auto-configs-enabled";
export const CONVERSATION_SELECTED_KEY = "pellaro-conversation-selected";
/** Written after every stored change of a conversation; the other window hears it as a storage event. */
export const CONVERSATIONS_CHANGED_KEY = "pellaro-conversations-changed";
/** JSON {id, timestamp}: a conversation deleted in the dashboard; the bar hears it and lets go of it. */
export const CONVERSATION_DELETED_KEY = "pellaro-conversation-deleted";
/** JSON {message, timestamp}: a selection overlay's capture the shell refused; the flow that asked shows it. */
export const CAPTURE_ERROR_KEY = "pellaro-capture-error";
export const LEGACY_SELECTED_DEFAULT_INSTRUCTION_KEY = "selected_pellaro_prompt";
export const AUTH_STORAGE_KEY = "pellaro.desktop.auth";

function storage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export const safeLocalStorage = {
  getItem(key: string): string | null {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  setItem(key: string, value: string): void {
    try {
      storage()?.setItem(key, value);
    } catch {
      // storage refused the write (quota, privacy mode): the setting stays in memory only
    }
  },
  removeItem(key: string): void {
    try {
      storage()?.removeItem(key);
    } catch {
      // ignored, as for writes
    }
  },
};
