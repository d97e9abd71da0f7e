// "/overlay": the floating bar's status at a glance and the ways to its settings.
import { Link } from "react-router-dom";
import { ExternalLink } from "lucide-react";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import { dashboardCopy } from "../../copy/dashboardCopy";
import { getCurrentWindowLabel } from "../../shell/bridge";
import { appCommands } from "../../shell/commands";
import { PageLayout } from "../../ui/PageLayout";

const t = copy.overlay;

function captureMode(enabled: boolean, mode: string): string {
  if (enabled) return mode === "auto" ? t.captureMode.auto : t.captureMode.manual;
  return mode === "auto" ? dashboardCopy.overlay.selectionAuto : dashboardCopy.overlay.selectionManual;
}

export function OverlayPage() {
  const { screenshotConfiguration: shot, activeAnswerStyle, customizable } = useApp();
  // "Open Dashboard" shows the dashboard window: from inside it, it would do nothing.
  const inDashboard = getCurrentWindowLabel() === "dashboard";
  const onOff = (on: boolean) => (on ? copy.common.states.on : copy.common.states.off);
  return (
    <PageLayout title={t.page.title} description={t.page.description}>
      <section className="pellaro-card">
        <h2>{t.floating.title}</h2>
        {inDashboard ? (
          <p className="pellaro-muted">{t.floating.dashboardDescription}</p>
        ) : (
          <>
            <p className="pellaro-muted">{t.floating.description}</p>
            <button
              type="button"
              className="pellaro-primary-button"
              onClick={() => appCommands.openDashboard().catch((e) => console.error("Failed to open dashboard:", e))}
            >
              <ExternalLink size={14} aria-hidden /> {copy.common.actions.openDashboard}
            </button>
          </>
        )}
      </section>
      <div className="pellaro-tiles">
        <section className="pellaro-card pellaro-tile" aria-label={t.status.captureMode}>
          <h3>{t.status.captureMode}</h3>
          <p data-testid="capture-mode">{captureMode(shot.enabled, shot.mode)}</p>
          {shot.mode === "auto" && <p className="pellaro-muted">{shot.autoPrompt}</p>}
        </section>
        <section className="pellaro-card pellaro-tile" aria-label={t.status.answerStyle}>
          <h3>{t.status.answerStyle}</h3>
          <p>{activeAnswerStyle?.name || copy.common.states.default}</p>
          {activeAnswerStyle?.description && <p className="pellaro-muted">{activeAnswerStyle.description}</p>}
        </section>
        <section className="pellaro-card pellaro-tile" aria-label={t.status.privacy}>
          <h3>{t.status.privacy}</h3>
          <p>
            {t.status.stealthMode}: {onOff(customizable.stealthMode.isEnabled)}
          </p>
          <p>
            {t.status.alwaysOnTop}: {onOff(customizable.alwaysOnTop.isEnabled)}
          </p>
        </section>
        <section className="pellaro-card pellaro-tile" aria-label={t.status.listenMode}>
          <h3>{t.status.listenMode}</h3>
          <p>{t.status.conversationAudio}</p>
          <p className="pellaro-muted">{t.status.captureStateVisible}</p>
        </section>
      </div>
      <section className="pellaro-card">
        <h2>{t.quickNavigation.title}</h2>
        <div className="pellaro-row">
          <Link className="pellaro-secondary-button" to="/settings/interaction">
            {t.quickNavigation.audio}
          </Link>
          <Link className="pellaro-secondary-button" to="/settings/interaction">
            {t.quickNavigation.screenshot}
          </Link>
          <Link className="pellaro-secondary-button" to="/settings/interaction">
            {t.quickNavigation.response}
          </Link>
        </div>
      </section>
    </PageLayout>
  );
}
