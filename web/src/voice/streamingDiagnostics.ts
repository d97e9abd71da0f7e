// The streaming-transcription flag and the small diagnostics log the settings page shows.
// Both live in the web view's local storage; storage failures are logged and otherwise ignored.
// Messages must never carry access tokens or transcript text: callers log only that a token is present.
import { STORAGE_KEYS } from "../settings/storage";

export const MAX_DIAGNOSTIC_ENTRIES = 30;

export type DiagnosticLevel = "info" | "error";

export interface StreamingDiagnostic {
  timestamp: string;
  level: DiagnosticLevel;
  message: string;
}

const FLAG_KEY = STORAGE_KEYS.SYSTEM_AUDIO_STREAMING_STT_ENABLED;
const LOG_KEY = STORAGE_KEYS.SYSTEM_AUDIO_STREAMING_STT_DIAGNOSTICS;
const PREFIX = "[streaming-stt-storage]";

/** Streaming transcription is always on; a stored "false" from older builds is overwritten. */
export function getStreamingSttEnabled(): boolean {
  try {
    if (window.localStorage.getItem(FLAG_KEY) !== "true") window.localStorage.setItem(FLAG_KEY, "true");
  } catch (error) {
    console.warn(PREFIX, "Failed to read flag:", error);
  }
  return true;
}

export function setStreamingSttEnabled(_enabled?: boolean): void {
  try {
    window.localStorage.setItem(FLAG_KEY, "true");
  } catch (error) {
    console.warn(PREFIX, "Failed to write flag:", error);
  }
}

function isEntry(value: unknown): value is StreamingDiagnostic {
  if (typeof value !== "object" || value === null) return false;
  const entry = value as Record<string, unknown>;
  return (
    typeof entry.timestamp === "string" &&
    typeof entry.message === "string" &&
    (entry.level === "info" || entry.level === "error")
  );
}

function readEntries(): StreamingDiagnostic[] {
  const raw = window.localStorage.getItem(LOG_KEY);
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  return Array.isArray(parsed) ? parsed.filter(isEntry) : [];
}

export function getStreamingDiagnostics(): StreamingDiagnostic[] {
  try {
    return readEntries();
  } catch (error) {
    console.warn(PREFIX, "Failed to read diagnostics:", error);
    return [];
  }
}

export function appendStreamingDiagnostic(level: DiagnosticLevel, message: string): void {
  try {
    const entries = readEntries();
    entries.push({ timestamp: new Date().toISOString(), level, message });
    window.localStorage.setItem(LOG_KEY, JSON.stringify(entries.slice(-MAX_DIAGNOSTIC_ENTRIES)));
  } catch (error) {
    console.warn(PREFIX, "Failed to append diagnostic:", error);
  }
}

export function clearStreamingDiagnostics(): void {
  try {
    window.localStorage.removeItem(LOG_KEY);
  } catch (error) {
    console.warn(PREFIX, "Failed to clear diagnostics:", error);
  }
}
