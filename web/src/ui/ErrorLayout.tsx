import { CompanyLogoIcon } from "../ui/CompanyLogoIcon";
import { copy } from "../copy/copy";
import { dashboardCopy } from "../copy/dashboardCopy";
import { windows } from "../shell/services";

const t = copy.layouts.error;

export function ErrorLayout({ isCompact = false }: { isCompact?: boolean }) {
  const reload = () => window.location.reload();
  if (isCompact) {
    return (
      <div className="pellaro-error-compact">
        <CompanyLogoIcon className="pellaro-logo-small" />
        <span>{t.compactMessage}</span>
        <button type="button" onClick={reload}>
          {t.reload}
        </button>
        <div
          className="pellaro-drag-handle"
          aria-hidden="true"
          onMouseDown={() => void windows.startDragging().catch(() => undefined)}
        />
      </div>
    );
  }
  return (
    <div className="pellaro-error-full">
      <h1 className="pellaro-error-title">{t.title}</h1>
      <div className="pellaro-brand">
        <CompanyLogoIcon className="pellaro-logo-small" />
        <span>{dashboardCopy.productName}</span>
      </div>
      <p>{t.message}</p>
      <div className="pellaro-row">
        <button type="button" className="pellaro-primary-button" onClick={() => window.location.assign("/")}>
          {t.goHome}
        </button>
        <button type="button" onClick={reload}>
          {t.reload}
        </button>
      </div>
    </div>
  );
}
