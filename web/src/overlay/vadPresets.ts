// Voice-detection presets and defaults of listen mode's settings panel.
import { copy } from "../copy/copy";
import { DEFAULT_VAD_CONFIG, type VadConfig } from "../shell/commands";

export type { VadConfig };

const t = copy.app.speech.settings;

export type PresetKey = "low" | "normal" | "high";

export const SENSITIVITY_PRESETS: ReadonlyArray<{
  key: PresetKey;
  sensitivity_rms: number;
  noise_gate_threshold: number;
  label: string;
  description: string;
}> = [
  { key: "low", sensitivity_rms: 0.015, noise_gate_threshold: 0.005, label: t.low, description: t.lowDescription },
  {
    key: "normal",
    sensitivity_rms: 0.012,
    noise_gate_threshold: 0.003,
    label: t.normal,
    description: t.normalDescription,
  },
  { key: "high", sensitivity_rms: 0.008, noise_gate_threshold: 0.002, label: t.high, description: t.highDescription },
];

// The settings panel's reset keeps whether detection is on.
const { enabled: _enabled, ...vadDefaults } = DEFAULT_VAD_CONFIG;
export const VAD_DEFAULTS: Readonly<Omit<VadConfig, "enabled">> = vadDefaults;

const PRESET_TOLERANCE = 0.001;

/** The first preset whose two values both lie within 0.001 of the configuration's. */
export function selectedPreset(config: Pick<VadConfig, "sensitivity_rms" | "noise_gate_threshold">) {
  return (
    SENSITIVITY_PRESETS.find(
      (p) =>
        Math.abs(p.sensitivity_rms - config.sensitivity_rms) < PRESET_TOLERANCE &&
        Math.abs(p.noise_gate_threshold - config.noise_gate_threshold) < PRESET_TOLERANCE,
    ) ?? null
  );
}

/** Seconds of silence before a segment ends, at 44.1 kHz: one decimal. */
export function silenceSeconds(config: Pick<VadConfig, "silence_chunks" | "hop_size">): string {
  return ((config.silence_chunks * config.hop_size) / 44100).toFixed(1);
}

export const recordingMinutes = (secs: number) => Math.round(secs / 60);
