// The overlay bar: a thin bar across the top of the screen that grows into a drawer below it.
import "./overlay.css";
import type { ReactNode } from "react";
import { CompanyLogoIcon } from "../ui/CompanyLogoIcon";
import { CustomCursor } from "../ui/CustomCursor";
import { copy } from "../copy/copy";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { ErrorLayout } from "../ui/ErrorLayout";
import { getPlatform } from "../settings/shortcuts";
import { appCommands } from "../shell/commands";
import { Completion, type CompletionFlow } from "./Completion";
import { DragButton } from "./DragButton";

function openDashboard() {
  appCommands.openDashboard().catch((error) => console.error("Failed to open dashboard:", error));
}

export interface OverlayBarProps {
  completion: CompletionFlow;
  /** The listen-mode control, placed at the bar's left. */
  listenControl?: ReactNode;
  cursorType: string;
}

export function OverlayBar({ completion, listenControl, cursorType }: OverlayBarProps) {
  return (
    <ErrorBoundary resetKey="app-error" fallback={<ErrorLayout isCompact />}>
      <div className="pellaro-overlay">
        <div className="pellaro-bar pellaro-overlay-bar" data-transparent="true">
          {listenControl && <div className="pellaro-bar-listen">{listenControl}</div>}
          <div className="pellaro-bar-input">
            <Completion completion={completion} />
          </div>
          <div className="pellaro-bar-end">
            <button
              type="button"
              className="pellaro-icon-button pellaro-logo-button"
              title={copy.app.openDashboardTitle}
              aria-label={copy.app.openDashboardTitle}
              onClick={openDashboard}
            >
              <CompanyLogoIcon className="pellaro-logo-small" />
            </button>
            <DragButton />
          </div>
        </div>
        {cursorType === "invisible" && getPlatform() !== "linux" && <CustomCursor />}
      </div>
    </ErrorBoundary>
  );
}
