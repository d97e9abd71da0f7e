import { NavLink, Outlet } from "react-router-dom";
import { copy } from "../copy/copy";
import { windows } from "../shell/services";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { ErrorLayout } from "../ui/ErrorLayout";

const nav = copy.navigation.primary;

/** Stand-in navigation until the full sidebar arrives: the primary menu with its routes. */
function Sidebar() {
  const items: Array<[string, string]> = [
    ["/context", nav.context],
    ["/conversations", nav.conversations],
    ["/overlay", nav.overlay],
    ["/settings/account", nav.account],
    ["/settings/general", nav.general],
    ["/settings/interaction", nav.interaction],
  ];
  return (
    <nav className="pellaro-sidebar">
      {items.map(([to, label]) => (
        <NavLink key={to} to={to} className="pellaro-nav-item">
          {label}
        </NavLink>
      ))}
    </nav>
  );
}

export function DashboardLayout() {
  return (
    <ErrorBoundary resetKey="dashboard-error" fallback={<ErrorLayout />}>
      <div className="pellaro-dashboard">
        <div
          className="pellaro-drag-strip"
          aria-hidden="true"
          onMouseDown={() => void windows.startDragging().catch(() => undefined)}
        />
        <Sidebar />
        <main className="pellaro-dashboard-main">
          <Outlet />
        </main>
      </div>
    </ErrorBoundary>
  );
}
