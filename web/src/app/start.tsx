// What a window renders, by its label.
import { lazy, Suspense, type ReactNode } from "react";
import { BrowserRouter } from "react-router-dom";
import { authAdapter } from "../auth/adapter";
import { beginSessionRead } from "../auth/AuthSessionProvider";
import { AuthProvider } from "../auth/AuthStateProvider";
// The selection overlay's style sheet stays in the start-up style sheet, in its old place, so
// the cascade keeps its order; only its script loads later.
import "../capture/selection.css";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { ErrorLayout } from "../ui/ErrorLayout";
import { AppProviderAfterFirstScreen } from "./firstScreen";
import { loadFirstScreenFaces } from "./firstScreenFaces";
import { ThemeProvider } from "./ThemeProvider";
import { AppRoutes } from "./AppRoutes";

// Only capture-overlay windows draw the selection; the other windows never load it.
const SelectionOverlay = lazy(() =>
  import("../capture/SelectionOverlay").then((m) => ({ default: m.SelectionOverlay })),
);

const CAPTURE_OVERLAY_PREFIX = "capture-overlay-";

/** Monitor index of a capture-overlay window, or null for any other window. */
export function captureOverlayIndex(label: string): number | null {
  if (!label.startsWith(CAPTURE_OVERLAY_PREFIX)) return null;
  const part = label.split("-")[2] ?? "";
  const index = /^\d+$/.test(part) ? parseInt(part, 10) : NaN;
  return Number.isNaN(index) ? 0 : index;
}

export function Providers({ children }: { children: ReactNode }) {
  return (
    <ThemeProvider>
      <AuthProvider>
        <AppProviderAfterFirstScreen>{children}</AppProviderAfterFirstScreen>
      </AuthProvider>
    </ThemeProvider>
  );
}

/** What a window starts before its first render: for the windows that show a session, its read
 * and the first screen's faces. */
export function beginWindowStart(label: string) {
  if (captureOverlayIndex(label) !== null) return;
  beginSessionRead(authAdapter);
  loadFirstScreenFaces();
}

export function rootElementFor(label: string): ReactNode {
  const index = captureOverlayIndex(label);
  if (index !== null) {
    return (
      <ErrorBoundary fallback={<ErrorLayout />}>
        <Suspense fallback={null}>
          <SelectionOverlay monitorIndex={index} />
        </Suspense>
      </ErrorBoundary>
    );
  }
  return (
    <BrowserRouter>
      <Providers>
        <AppRoutes />
      </Providers>
    </BrowserRouter>
  );
}
