import { Loader2 } from "lucide-react";
import type { ReactNode } from "react";

export interface EmptyProps {
  icon?: ReactNode;
  title: string;
  description?: string;
  isLoading?: boolean;
  action?: ReactNode;
}

/** The empty state of a list: a spinner while it loads, else icon, title, description and action. */
export function Empty({ icon, title, description, isLoading, action }: EmptyProps) {
  if (isLoading) {
    return (
      <div className="pellaro-empty" role="status" aria-busy="true">
        <Loader2 className="pellaro-spin" size={20} />
      </div>
    );
  }
  return (
    <div className="pellaro-empty">
      {icon && <div className="pellaro-empty-icon">{icon}</div>}
      <p className="pellaro-empty-title">{title}</p>
      {description && <p className="pellaro-muted">{description}</p>}
      {action && <div className="pellaro-empty-action">{action}</div>}
    </div>
  );
}
