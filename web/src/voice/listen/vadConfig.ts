// Listen mode's voice-activity settings as stored in the web view. A stored value is never
// trusted: it is read field by field over the defaults and held to the shell's own bounds, so a
// hand-edited or older entry cannot reach `start_system_audio_capture` unchecked.
import { DEFAULT_VAD_CONFIG, type VadConfig } from "../../shell/commands";
import { safeLocalStorage } from "../../settings/storage";

export { DEFAULT_VAD_CONFIG, type VadConfig };

export const VAD_CONFIG_KEY = "vad_config";

const COUNT_KEYS = [
  "hop_size",
  "silence_chunks",
  "min_speech_chunks",
  "pre_speech_chunks",
  "max_recording_duration_secs",
] as const;
const LEVEL_KEYS = ["sensitivity_rms", "peak_threshold", "noise_gate_threshold"] as const;

const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const isLevel = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The shell's bounds (`update_vad_config`, and a hop of at least one sample at start). */
function withinBounds(key: keyof VadConfig, value: number): boolean {
  if (key === "sensitivity_rms") return value >= 0 && value <= 1;
  if (key === "max_recording_duration_secs") return value <= 3600;
  if (key === "hop_size") return value >= 1;
  return true;
}

/** Any value read as a `VadConfig`: each valid field kept, every other field the default. */
export function normalizeVadConfig(value: unknown): VadConfig {
  const input = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as Record<
    string,
    unknown
  >;
  const config: VadConfig = { ...DEFAULT_VAD_CONFIG };
  if (typeof input.enabled === "boolean") config.enabled = input.enabled;
  for (const key of COUNT_KEYS) {
    const v = input[key];
    if (isCount(v) && withinBounds(key, v)) config[key] = v;
  }
  for (const key of LEVEL_KEYS) {
    const v = input[key];
    if (isLevel(v) && withinBounds(key, v)) config[key] = v;
  }
  return config;
}

export function readStoredVadConfig(): VadConfig {
  const raw = safeLocalStorage.getItem(VAD_CONFIG_KEY);
  if (raw === null) return { ...DEFAULT_VAD_CONFIG };
  try {
    return normalizeVadConfig(JSON.parse(raw));
  } catch (error) {
    console.error("Failed to load VAD config:", error);
    return { ...DEFAULT_VAD_CONFIG };
  }
}

export function storeVadConfig(config: VadConfig): void {
  safeLocalStorage.setItem(VAD_CONFIG_KEY, JSON.stringify(config));
}
