import type { ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { dashboardCopy } from "../copy/dashboardCopy";

export interface HeaderProps {
  title: string;
  description?: string;
  isMainTitle?: boolean;
  rightSlot?: ReactNode;
  allowBackButton?: boolean;
}

export function Header({ title, description, isMainTitle = true, rightSlot, allowBackButton = false }: HeaderProps) {
  const navigate = useNavigate();
  return (
    <header className="pellaro-header">
      <div className="pellaro-row">
        {allowBackButton && (
          <button
            type="button"
            aria-label={dashboardCopy.shared.back}
            className="pellaro-back"
            onClick={() => navigate(-1)}
          >
            ←
          </button>
        )}
        <div>
          {isMainTitle ? <h1>{title}</h1> : <h2>{title}</h2>}
          {description && <p className="pellaro-muted">{description}</p>}
        </div>
      </div>
      {rightSlot}
    </header>
  );
}
