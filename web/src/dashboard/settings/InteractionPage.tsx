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
import { NOT_SUPPORTED_ON_LINUX } from "./linux";
import { ScreenshotConfigs } from "./ScreenshotConfigs";
import { StreamingSttSettings } from "./StreamingSttSettings";

const t = copy.settings.interaction;
const p = copy.settings.components.answerPipeline;
const r = copy.responses;

const PIPELINES: Record<AnswerPipelineMode, { label: string; description: string }> = {
  "fast-deep": p.fastDeep,
  "fast-only": p.fastOnly,
  "deep-only": p.deepOnly,
};

export function InteractionPage(props: { audio?: Parameters<typeof AudioSelection>[0] }) {
  const app = useApp();
  const [responses, setResponses] = useState(getResponseSettings);
  const stealth = app.customizable.stealthMode.isEnabled;
  const linux = getPlatform() === "linux";
  const pipeline = PIPELINES[app.answerPipelineMode] ?? PIPELINES["fast-deep"];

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
        <SettingRow title={p.title} description={pipeline.description}>
          <SelectField
            value={app.answerPipelineMode}
            label={p.ariaLabel}
            options={Object.entries(PIPELINES).map(([value, x]) => ({ value, label: x.label }))}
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
          title="Cursor"
          description={stealth ? copy.settings.general.stealthControlledTitle : "Control Pellaro cursor visibility"}
          inert={stealth}
          inertTitle={copy.settings.general.stealthControlledTitle}
        >
          <SelectField
            value={app.customizable.cursor.type}
            placeholder="Select a cursor type"
            label="Cursor"
            disabled={stealth}
            options={[
              {
                value: "invisible",
                label: "Invisible",
                disabled: linux,
                hint: linux ? NOT_SUPPORTED_ON_LINUX : undefined,
              },
              { value: "default", label: "Default" },
              { value: "auto", label: "Auto" },
            ]}
            onChange={(type) => app.setCursorType(type as CursorType)}
          />
        </SettingRow>
        <ShortcutManager />
      </Section>
    </PageLayout>
  );
}
