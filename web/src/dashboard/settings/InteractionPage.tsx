// "/settings/interaction": audio devices, live transcription, screenshots, answers, cursor, shortcuts.
import { useState } from "react";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import { ShortcutManager } from "../../overlay/ShortcutSettings";
import type { CursorType } from "../../settings/customizable";
import { LANGUAGES } from "../../settings/languages";
import type { AnswerPipelineMode } from "../../settings/pipeline";
import { getResponseSettings, updateAutoScroll, updateLanguage } from "../../settings/responses";
import { getPlatform } from "../../settings/shortcuts";
import { PageLayout } from "../../ui/PageLayout";
import { AudioSelection } from "./AudioSelection";
import { Section, SelectField, SettingRow, Toggle } from "./controls";
import { ScreenshotConfigs } from "./ScreenshotConfigs";
import { StreamingSttSettings } from "./StreamingSttSettings";

const t = copy.settings.interaction;
const p = copy.settings.components.answerPipeline;
const r = copy.responses;
const cur = copy.shortcuts.cursor;

const MODES: AnswerPipelineMode[] = ["fast-deep", "fast-only", "deep-only"];
export const PIPELINE_LABELS: Record<AnswerPipelineMode, string> = {
  "fast-deep": p.fastDeep.label,
  "fast-only": p.fastOnly.label,
  "deep-only": p.deepOnly.label,
};
export const PIPELINE_DESCRIPTIONS: Record<AnswerPipelineMode, string> = {
  "fast-deep": p.fastDeep.description,
  "fast-only": p.fastOnly.description,
  "deep-only": p.deepOnly.description,
};

export function SettingsInteraction(props: { audio?: Parameters<typeof AudioSelection>[0] }) {
  const app = useApp();
  const [responses, setResponses] = useState(getResponseSettings);
  const stealth = app.customizable.stealthMode.isEnabled;
  const linux = getPlatform() === "linux";
  const mode = MODES.includes(app.answerPipelineMode) ? app.answerPipelineMode : "fast-deep";

  return (
    <PageLayout title={t.title} description={t.description}>
      <Section title={t.audioProcessing} description={t.audioProcessingDescription}>
        <AudioSelection {...props.audio} />
        <StreamingSttSettings />
      </Section>
      <Section title={t.visionScreenshots} description={t.visionScreenshotsDescription}>
        <ScreenshotConfigs />
      </Section>
      <Section title={t.aiResponses}>
        <SettingRow title={p.title} description={PIPELINE_DESCRIPTIONS[mode]}>
          <SelectField
            value={app.answerPipelineMode}
            label={p.ariaLabel}
            options={MODES.map((value) => ({ value, label: PIPELINE_LABELS[value] }))}
            onChange={(mode) => app.setAnswerPipelineMode(mode as AnswerPipelineMode)}
          />
        </SettingRow>
        <SettingRow title={r.language.title} description={r.language.description}>
          <SelectField
            value={responses.language}
            placeholder={r.language.placeholder}
            label={r.language.title}
            options={LANGUAGES.map((l) => ({ value: l.id, label: `${l.flag} ${l.name}` }))}
            onChange={(language) => setResponses(updateLanguage(language))}
          />
        </SettingRow>
        <SettingRow title={r.autoScroll.title} description={r.autoScroll.description}>
          <div>
            <div>{responses.autoScroll ? r.autoScroll.enabledLabel : r.autoScroll.disabledLabel}</div>
            <div className="pellaro-muted">
              {responses.autoScroll ? r.autoScroll.enabledDescription : r.autoScroll.disabledDescription}
            </div>
          </div>
          <Toggle
            checked={responses.autoScroll}
            label={r.autoScroll.title}
            title={responses.autoScroll ? r.autoScroll.toggleDisable : r.autoScroll.toggleEnable}
            onChange={(on) => setResponses(updateAutoScroll(on))}
          />
        </SettingRow>
      </Section>
      <Section title={t.keybindings}>
        <SettingRow
          title={cur.title}
          description={stealth ? copy.settings.general.stealthControlledTitle : cur.description}
          inert={stealth}
          inertTitle={copy.settings.general.stealthControlledTitle}
        >
          <SelectField
            value={app.customizable.cursor.type}
            placeholder={cur.placeholder}
            label={cur.title}
            disabled={stealth}
            options={[
              {
                value: "invisible",
                label: cur.invisible,
                disabled: linux,
                hint: linux ? cur.unsupportedLinux : undefined,
              },
              { value: "default", label: cur.default },
              { value: "auto", label: cur.auto },
            ]}
            onChange={(type) => app.setCursorType(type as CursorType)}
          />
        </SettingRow>
        <ShortcutManager />
      </Section>
    </PageLayout>
  );
}
