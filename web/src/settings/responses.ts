import { DEFAULT_AUTO_SCROLL, DEFAULT_LANGUAGE } from "./languages";
import { STORAGE_KEYS, safeLocalStorage } from "./storage";

export interface ResponseSettings {
  language: string;
  autoScroll: boolean;
}

const defaults = (): ResponseSettings => ({ language: DEFAULT_LANGUAGE, autoScroll: DEFAULT_AUTO_SCROLL });

export function getResponseSettings(): ResponseSettings {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.RESPONSE_SETTINGS);
  if (!stored) return defaults();
  try {
    const parsed = JSON.parse(stored) as Partial<ResponseSettings>;
    return {
      language: parsed.language || DEFAULT_LANGUAGE,
      autoScroll: typeof parsed.autoScroll === "boolean" ? parsed.autoScroll : DEFAULT_AUTO_SCROLL,
    };
  } catch (error) {
    console.error("Failed to get response settings:", error);
    return defaults();
  }
}

export function setResponseSettings(settings: ResponseSettings): void {
  try {
    window.localStorage.setItem(STORAGE_KEYS.RESPONSE_SETTINGS, JSON.stringify(settings));
  } catch (error) {
    console.error("Failed to save response settings:", error);
  }
}

export function updateLanguage(language: string): ResponseSettings {
  const settings = { ...getResponseSettings(), language };
  setResponseSettings(settings);
  return settings;
}

export function updateAutoScroll(autoScroll: boolean): ResponseSettings {
  const settings = { ...getResponseSettings(), autoScroll };
  setResponseSettings(settings);
  return settings;
}
