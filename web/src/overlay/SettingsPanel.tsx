// Listen mode's settings: voice-detection presets and sliders, and the AI context.
import * as Collapsible from "@radix-ui/react-collapsible";
import * as Select from "@radix-ui/react-select";
import { Slider } from "../ui/Slider";
import * as Switch from "@radix-ui/react-switch";
import { ChevronDown } from "lucide-react";
import type { ReactNode } from "react";
import { copy } from "../copy/copy";
import {
  SENSITIVITY_PRESETS,
  VAD_DEFAULTS,
  recordingMinutes,
  selectedPreset,
  silenceSeconds,
  type VadConfig,
} from "./vadPresets";

const t = copy.app.speech.settings;

export interface PromptTemplate {
  id: string;
  name: string;
  prompt: string;
}

export interface SettingsPanelProps {
  vadConfig: VadConfig;
  onUpdateVadConfig: (config: VadConfig) => void;
  useSystemPrompt: boolean;
  setUseSystemPrompt: (on: boolean) => void;
  contextContent: string;
  setContextContent: (text: string) => void;
  templates?: readonly PromptTemplate[];
}

function Range({
  label,
  value,
  shown,
  min,
  max,
  step,
  onChange,
  hint,
}: {
  label: string;
  value: number;
  shown: string;
  min: number;
  max: number;
  step: number;
  onChange: (v: number) => void;
  hint?: string;
}) {
  return (
    <div className="pellaro-setting">
      <div className="pellaro-setting-row">
        <span>{label}</span>
        <span className="pellaro-muted">{shown}</span>
      </div>
      <Slider compact label={label} value={value} min={min} max={max} step={step} onChange={onChange} />
      {hint && <p className="pellaro-muted pellaro-hint">{hint}</p>}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="pellaro-settings-section">
      <h4>{title}</h4>
      {children}
    </section>
  );
}

export function SettingsPanel(props: SettingsPanelProps) {
  const { vadConfig: config, onUpdateVadConfig } = props;
  const update = (patch: Partial<VadConfig>) => onUpdateVadConfig({ ...config, ...patch });
  const preset = selectedPreset(config);
  return (
    <Collapsible.Root className="pellaro-collapsible">
      <Collapsible.Trigger className="pellaro-collapsible-trigger">
        {t.settings} <ChevronDown size={14} aria-hidden />
      </Collapsible.Trigger>
      <Collapsible.Content className="pellaro-collapsible-content">
        <Section title={t.recording}>
          {config.enabled ? (
            <div className="pellaro-setting">
              <span>{t.speechSensitivity}</span>
              <div className="pellaro-row">
                {SENSITIVITY_PRESETS.map((p) => (
                  <button
                    key={p.key}
                    type="button"
                    className="pellaro-preset"
                    data-active={preset?.key === p.key}
                    onClick={() =>
                      update({ sensitivity_rms: p.sensitivity_rms, noise_gate_threshold: p.noise_gate_threshold })
                    }
                  >
                    {p.label}
                  </button>
                ))}
              </div>
              <p className="pellaro-muted pellaro-hint">{preset ? preset.description : t.customSensitivity}</p>
            </div>
          ) : (
            <Range
              label={t.maxRecordingDuration}
              value={config.max_recording_duration_secs / 60}
              shown={`${recordingMinutes(config.max_recording_duration_secs)}${t.minuteSuffix}`}
              min={1}
              max={3}
              step={0.5}
              onChange={(minutes) => update({ max_recording_duration_secs: Math.round(minutes * 60) })}
            />
          )}
        </Section>
        <Section title={t.aiContext}>
          <div className="pellaro-setting-row">
            <span>{t.useSystemPrompt}</span>
            <Switch.Root
              className="pellaro-switch"
              checked={props.useSystemPrompt}
              onCheckedChange={props.setUseSystemPrompt}
              aria-label={t.useSystemPrompt}
            >
              <Switch.Thumb className="pellaro-switch-thumb" />
            </Switch.Root>
          </div>
          <p className="pellaro-muted pellaro-hint">
            {props.useSystemPrompt ? t.usingDefaultPrompt : t.usingCustomContext}
          </p>
          {!props.useSystemPrompt && (
            <>
              <Select.Root
                onValueChange={(id) => {
                  const template = props.templates?.find((x) => x.id === id);
                  if (template) props.setContextContent(template.prompt);
                }}
              >
                <Select.Trigger className="pellaro-select" aria-label={t.templates}>
                  <Select.Value placeholder={t.quickFillTemplate} />
                  <ChevronDown size={14} aria-hidden />
                </Select.Trigger>
                <Select.Portal>
                  <Select.Content className="pellaro-popup pellaro-select-list" position="popper" sideOffset={4}>
                    <Select.Viewport>
                      {(props.templates ?? []).map((x) => (
                        <Select.Item key={x.id} value={x.id} className="pellaro-select-item">
                          <Select.ItemText>{x.name}</Select.ItemText>
                        </Select.Item>
                      ))}
                    </Select.Viewport>
                  </Select.Content>
                </Select.Portal>
              </Select.Root>
              <textarea
                className="pellaro-textarea"
                value={props.contextContent}
                placeholder={t.customPromptPlaceholder}
                onChange={(event) => props.setContextContent(event.target.value)}
              />
            </>
          )}
        </Section>
        <Collapsible.Root className="pellaro-collapsible">
          <Collapsible.Trigger className="pellaro-collapsible-trigger">
            {t.advancedSettings} <ChevronDown size={14} aria-hidden />
          </Collapsible.Trigger>
          <Collapsible.Content className="pellaro-collapsible-content">
            {config.enabled && (
              <>
                <Range
                  label={t.speechSensitivityRaw}
                  value={config.sensitivity_rms * 1000}
                  shown={(config.sensitivity_rms * 1000).toFixed(1)}
                  min={1}
                  max={20}
                  step={0.5}
                  onChange={(v) => update({ sensitivity_rms: v / 1000 })}
                />
                <Range
                  label={t.silenceDuration}
                  value={config.silence_chunks}
                  shown={`${silenceSeconds(config)}${t.secondsSuffix}`}
                  min={20}
                  max={180}
                  step={5}
                  onChange={(v) => update({ silence_chunks: v })}
                  hint={t.waitAfterSpeechStops}
                />
              </>
            )}
            <Range
              label={t.noiseGate}
              value={config.noise_gate_threshold * 1000}
              shown={(config.noise_gate_threshold * 1000).toFixed(1)}
              min={0}
              max={10}
              step={0.1}
              onChange={(v) => update({ noise_gate_threshold: v / 1000 })}
              hint={t.filtersBackgroundNoise}
            />
            <button
              type="button"
              className="pellaro-text-button"
              onClick={() => onUpdateVadConfig({ ...VAD_DEFAULTS, enabled: config.enabled })}
            >
              {t.resetToDefaults}
            </button>
          </Collapsible.Content>
        </Collapsible.Root>
      </Collapsible.Content>
    </Collapsible.Root>
  );
}
