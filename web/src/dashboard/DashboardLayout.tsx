import { Suspense } from "react";
import { Outlet } from "react-router-dom";
import { windows } from "../shell/services";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { ErrorLayout } from "../ui/ErrorLayout";
import { Sidebar } from "./Sidebar";
import "./dashboard.css";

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
          {/* a page's chunk loads on its first visit; the sidebar stays meanwhile */}
          <Suspense fallback={null}>
            <Outlet />
          </Suspense>
        </main>
      </div>
    </ErrorBoundary>
  );
}
