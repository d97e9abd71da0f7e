// Capture method, processing mode and the auto prompt; each change is stored at once.
import { copy } from "../../copy/copy";
import type { ScreenshotMode } from "../../settings/appState";
import { useSettings } from "../useSettings";
import { SelectField, SettingRow } from "./controls";

const t = copy.screenshotSettings;

export function ScreenshotConfigs() {
  const s = useSettings();
  const config = s.screenshotConfiguration;
  return (
    <>
      <SettingRow
        title={t.capture.title}
        description={config.enabled ? t.capture.screenshotDescription : t.capture.selectionDescription}
      >
        <SelectField
          value={config.enabled ? "screenshot" : "selection"}
          label={t.capture.title}
          options={[
            { value: "screenshot", label: t.capture.screenshotMode },
            { value: "selection", label: t.capture.selectionMode },
          ]}
          onChange={(v) => s.handleScreenshotEnabledChange(v === "screenshot")}
        />
      </SettingRow>
      <SettingRow
        title={t.processing.title}
        description={config.mode === "auto" ? t.processing.autoDescription : t.processing.manualDescription}
      >
        <SelectField
          value={config.mode}
          label={t.processing.title}
          options={[
            { value: "manual", label: t.processing.manualMode },
            { value: "auto", label: t.processing.autoMode },
          ]}
          onChange={(v) => s.handleScreenshotModeChange(v as ScreenshotMode)}
        />
      </SettingRow>
      {config.mode === "auto" && (
        <label className="pellaro-form">
          {t.autoPrompt.label}
          <textarea
            rows={3}
            value={config.autoPrompt}
            placeholder={t.autoPrompt.placeholder}
            onChange={(e) => s.handleScreenshotPromptChange(e.target.value)}
          />
          <span className="pellaro-muted">{t.autoPrompt.help}</span>
        </label>
      )}
    </>
  );
}
