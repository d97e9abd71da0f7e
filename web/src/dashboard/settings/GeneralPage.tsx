// "/settings/general": look, transparency, always on top, stealth mode, taskbar icon, launch at login.
import { Slider } from "../../ui/Slider";
import { useApp } from "../../app/AppProvider";
import { useTheme } from "../../app/ThemeProvider";
import { copy } from "../../copy/copy";
import { getPlatform } from "../../settings/shortcuts";
import { PageLayout } from "../../ui/PageLayout";
import { Section, SettingRow, Toggle } from "./controls";
import { dashboardCopy } from "../../copy/dashboardCopy";

const linuxText = dashboardCopy.linux;

const t = copy.settings;
const c = copy.settings.components;
const logFailure = (what: string) => (error: unknown) => console.error(`Failed to ${what}:`, error);

export function SettingsGeneral() {
  const app = useApp();
  const { transparency, onSetTransparency } = useTheme();
  const stealth = app.customizable.stealthMode.isEnabled;
  const alwaysOnTop = app.customizable.alwaysOnTop.isEnabled;
  const linux = getPlatform() === "linux";
  const stealthText = stealth
    ? linux
      ? linuxText.stealthOn
      : c.stealth.enabledDescription
    : c.stealth.disabledDescription;

  return (
    <PageLayout title={t.general.title} description={t.general.description}>
      <Section title={t.general.appearanceTitle} description={t.general.appearanceDescription}>
        <SettingRow title={c.theme.title} description={c.theme.description}>
          <span className="pellaro-tag">{c.theme.dark}</span>
        </SettingRow>
        <SettingRow title={c.theme.opacityTitle} description={c.theme.opacityDescription}>
          <Slider
            label={c.theme.opacityTitle}
            min={0}
            max={100}
            step={1}
            value={transparency}
            onChange={onSetTransparency}
          />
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
          <SettingRow title={linuxText.captureHidingTitle} description={linuxText.notSupported} inert>
            <span className="pellaro-tag" data-testid="capture-hiding">
              {linuxText.notSupported}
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
