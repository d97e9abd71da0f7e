// "/settings/general": look, transparency, always on top, stealth mode, taskbar icon, launch at login.
import * as Slider from "@radix-ui/react-slider";
import { useApp } from "../../app/AppProvider";
import { useTheme } from "../../app/ThemeProvider";
import { copy } from "../../copy/copy";
import { getPlatform } from "../../settings/shortcuts";
import { PageLayout } from "../../ui/PageLayout";
import { Section, SettingRow, Toggle } from "./controls";
import { CAPTURE_HIDING_TITLE, NOT_SUPPORTED_ON_LINUX, STEALTH_ON_LINUX_TEXT } from "./linux";

const t = copy.settings;
const c = copy.settings.components;
const logFailure = (what: string) => (error: unknown) => console.error(`Failed to ${what}:`, error);

export function GeneralPage() {
  const app = useApp();
  const { transparency, onSetTransparency } = useTheme();
  const stealth = app.customizable.stealthMode.isEnabled;
  const alwaysOnTop = app.customizable.alwaysOnTop.isEnabled;
  const linux = getPlatform() === "linux";
  const stealthText = stealth
    ? linux
      ? STEALTH_ON_LINUX_TEXT
      : c.stealth.enabledDescription
    : c.stealth.disabledDescription;

  return (
    <PageLayout title={t.general.title} description={t.general.description}>
      <Section title={t.general.appearanceTitle} description={t.general.appearanceDescription}>
        <SettingRow title={c.theme.title} description={c.theme.description}>
          <span className="pellaro-tag">{c.theme.dark}</span>
        </SettingRow>
        <SettingRow title={c.theme.opacityTitle} description={c.theme.opacityDescription}>
          <Slider.Root
            className="pellaro-slider"
            min={0}
            max={100}
            step={1}
            value={[transparency]}
            onValueChange={([value]) => onSetTransparency(value)}
            aria-label={c.theme.opacityTitle}
          >
            <Slider.Track className="pellaro-slider-track">
              <Slider.Range className="pellaro-slider-range" />
            </Slider.Track>
            <Slider.Thumb className="pellaro-slider-thumb" aria-label={c.theme.opacityTitle} />
          </Slider.Root>
          <span data-testid="transparency-value">{transparency}%</span>
        </SettingRow>
        <SettingRow
          title={c.alwaysOnTop.title}
          description={c.alwaysOnTop.description}
          inert={stealth}
          inertTitle={t.general.stealthControlledTitle}
        >
          <Toggle
            checked={alwaysOnTop}
            disabled={stealth}
            label={c.alwaysOnTop.title}
            title={alwaysOnTop ? c.alwaysOnTop.toggleDisable : c.alwaysOnTop.toggleEnable}
            onChange={(on) => void app.toggleAlwaysOnTop(on).catch(logFailure("change always on top"))}
          />
        </SettingRow>
        <SettingRow title={c.stealth.title} description={stealthText}>
          <Toggle
            checked={stealth}
            label={c.stealth.ariaLabel}
            onChange={(on) => void app.setStealthModeEnabled(on).catch(logFailure("change stealth mode"))}
          />
        </SettingRow>
        {linux && (
          <SettingRow title={CAPTURE_HIDING_TITLE} description={NOT_SUPPORTED_ON_LINUX} inert>
            <span className="pellaro-tag" data-testid="capture-hiding">
              {NOT_SUPPORTED_ON_LINUX}
            </span>
          </SettingRow>
        )}
      </Section>
      <Section title={t.general.systemIntegrationTitle}>
        <SettingRow
          title={c.appIcon.title}
          description={c.appIcon.description}
          inert={stealth}
          inertTitle={t.general.stealthControlledTitle}
        >
          <Toggle
            checked={app.customizable.appIcon.isVisible}
            disabled={stealth}
            label={c.appIcon.ariaLabel}
            title={stealth ? t.general.stealthControlledTitle : undefined}
            onChange={(on) => void app.toggleAppIconVisibility(on).catch(logFailure("change icon visibility"))}
          />
        </SettingRow>
        <SettingRow title={c.autostart.title} description={c.autostart.description}>
          <Toggle
            checked={app.customizable.autostart?.isEnabled ?? true}
            label={c.autostart.ariaLabel}
            onChange={(on) => void app.toggleAutostart(on).catch(logFailure("change launch at login"))}
          />
        </SettingRow>
      </Section>
    </PageLayout>
  );
}
