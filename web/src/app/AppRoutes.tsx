import { lazy, Suspense, useEffect } from "react";
import {
  createRoutesFromElements,
  matchRoutes,
  Navigate,
  Route,
  useLocation,
  useNavigate,
  useParams,
  useRoutes,
  type Location,
} from "react-router-dom";
import { useAuth } from "../auth/AuthStateProvider";
import { PublicOnlyRoute, RequireAuth } from "../auth/gates";
// The dashboard's style sheets stay in the start-up style sheet, in their old places: the bar
// uses some of their rules (buttons, switches, selects) and the cascade keeps its order.
import "../dashboard/dashboard.css";
import { Auth } from "../auth/AuthPage";
import { SignInWindowFit } from "../overlay/SignInWindowFit";
import "../dashboard/settings/settings.css";
import { ErrorBoundary } from "../ui/ErrorBoundary";
import { ErrorLayout } from "../ui/ErrorLayout";
import { ScreenShown } from "./firstScreen";

// The sign-in page is in the main script. The bar ("/") loads once a session is known, so a
// signed-out start never parses it; the dashboard's layout and pages load when the dashboard
// first shows them, so the bar's page never parses or holds them. A chunk that fails to load
// throws into the error boundary, whose "Reload" tries again.
const App = lazy(() => import("../overlay/App").then((m) => ({ default: m.App })));
const DashboardLayout = lazy(() =>
  import("../dashboard/DashboardLayout").then((m) => ({ default: m.DashboardLayout })),
);
const ContextPage = lazy(() => import("../dashboard/context/ContextPage").then((m) => ({ default: m.Context })));
const ConversationsPage = lazy(() =>
  import("../dashboard/conversations/ConversationsPage").then((m) => ({ default: m.Dashboard })),
);
const ConversationPage = lazy(() =>
  import("../dashboard/conversations/ConversationsPage").then((m) => ({ default: m.ConversationPage })),
);
const SettingsAccount = lazy(() =>
  import("../dashboard/settings/AccountPage").then((m) => ({ default: m.SettingsAccount })),
);
const SettingsGeneral = lazy(() =>
  import("../dashboard/settings/GeneralPage").then((m) => ({ default: m.SettingsGeneral })),
);
const SettingsInteraction = lazy(() =>
  import("../dashboard/settings/InteractionPage").then((m) => ({ default: m.SettingsInteraction })),
);
const OverlayPage = lazy(() => import("../dashboard/settings/OverlayPage").then((m) => ({ default: m.OverlayPage })));

function LegacyConversationRedirect() {
  const { conversationId } = useParams();
  return <Navigate to={`/conversations/${encodeURIComponent(conversationId ?? "")}`} replace />;
}

/** Older paths, answered by a replacing redirect inside the dashboard layout. */
export const LEGACY_REDIRECTS: ReadonlyArray<[string, string]> = [
  ["/settings", "/settings/general"],
  ["/settings/advanced", "/settings/general"],
  ["/dev-space", "/settings/general"],
  ["/dashboard", "/context"],
  ["/dashboard/legacy", "/context"],
  ["/chats", "/conversations"],
  ["/system-prompts", "/context"],
  ["/shortcuts", "/settings/interaction"],
  ["/audio", "/settings/interaction"],
  ["/screenshot", "/settings/interaction"],
  ["/responses", "/settings/interaction"],
];

// The routes behind a session (RequireAuth).
const NEEDS_SESSION = { needsSession: true };

const ROUTES = createRoutesFromElements(
  <>
    <Route
      path="/auth"
      element={
        <PublicOnlyRoute>
          <SignInWindowFit>
            <Auth />
          </SignInWindowFit>
          <ScreenShown />
        </PublicOnlyRoute>
      }
    />
    <Route
      path="/"
      handle={NEEDS_SESSION}
      element={
        <RequireAuth>
          <ScreenShown />
          <ErrorBoundary fallback={<ErrorLayout isCompact />}>
            <Suspense fallback={null}>
              <App />
            </Suspense>
          </ErrorBoundary>
        </RequireAuth>
      }
    />
    <Route
      handle={NEEDS_SESSION}
      element={
        <RequireAuth>
          <ScreenShown />
          <ErrorBoundary fallback={<ErrorLayout />}>
            {/* nothing until the layout arrives: the dashboard window's own background shows */}
            <Suspense fallback={null}>
              <DashboardLayout />
            </Suspense>
          </ErrorBoundary>
        </RequireAuth>
      }
    >
      <Route path="/context" element={<ContextPage />} />
      <Route path="/conversations" element={<ConversationsPage />} />
      <Route path="/conversations/:conversationId" element={<ConversationPage />} />
      <Route path="/overlay" element={<OverlayPage />} />
      <Route path="/settings/account" element={<SettingsAccount />} />
      <Route path="/settings/general" element={<SettingsGeneral />} />
      <Route path="/settings/interaction" element={<SettingsInteraction />} />
      {LEGACY_REDIRECTS.map(([from, to]) => (
        <Route key={from} path={from} element={<Navigate to={to} replace />} />
      ))}
      <Route path="/chats/view/:conversationId" element={<LegacyConversationRedirect />} />
    </Route>
    <Route path="*" element={<ScreenShown />} />
  </>,
);

/** Where a signed-out visitor on a page behind a session goes, with the page to come back to. */
function signInFor(location: Location): Location {
  return { ...location, pathname: "/auth", search: "", hash: "", state: { from: location.pathname } };
}

export function AppRoutes() {
  const location = useLocation();
  const navigate = useNavigate();
  const { isHydrated, isAuthenticated } = useAuth();
  // The sign-in page shows in the same pass that learns there is no session, rather than one
  // pass later through RequireAuth's redirect; the address follows once it is on screen. The
  // routes always get a location of their own, so the page is not built again when it does.
  const signIn =
    isHydrated && !isAuthenticated && !!matchRoutes(ROUTES, location)?.some((m) => m.route.handle === NEEDS_SESSION);
  const from = location.pathname;
  useEffect(() => {
    if (signIn) void navigate("/auth", { replace: true, state: { from } });
  }, [signIn, from, navigate]);
  return useRoutes(ROUTES, signIn ? signInFor(location) : location);
}
