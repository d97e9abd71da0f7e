import type { ReactNode } from "react";
import { Navigate, useLocation } from "react-router-dom";
import { useAuth } from "./AuthStateProvider";

export const SESSION_LOADING_TEXT = "Loading your session...";

/** Where to go after signing in: the "from" path of the route state, else "/context". */
export function resolveRedirectPath(state: unknown): string {
  const from = (state as { from?: unknown } | null)?.from;
  return typeof from === "string" && from.startsWith("/") ? from : "/context";
}

function Waiting() {
  return (
    <div className="pellaro-waiting" role="status">
      {SESSION_LOADING_TEXT}
    </div>
  );
}

export function RequireAuth({ children }: { children: ReactNode }) {
  const { isHydrated, isAuthenticated } = useAuth();
  const location = useLocation();
  if (!isHydrated) return <Waiting />;
  if (!isAuthenticated) return <Navigate to="/auth" replace state={{ from: location.pathname }} />;
  return <>{children}</>;
}

export function PublicOnlyRoute({ children }: { children: ReactNode }) {
  const { isHydrated, isAuthenticated } = useAuth();
  const location = useLocation();
  if (!isHydrated) return <Waiting />;
  if (isAuthenticated) {
    const from = (location.state as { from?: unknown } | null)?.from;
    // only paths inside the application: a "from" that is not one cannot steer navigation away
    return <Navigate to={typeof from === "string" && from.startsWith("/") ? from : "/context"} replace />;
  }
  return <>{children}</>;
}
