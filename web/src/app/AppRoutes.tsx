import { Navigate, Route, Routes, useParams } from "react-router-dom";
import { PublicOnlyRoute, RequireAuth } from "../auth/gates";
import { DashboardLayout } from "../dashboard/DashboardLayout";
import { Auth } from "../auth/AuthPage";
import { App } from "../overlay/App";
import { SignInWindowFit } from "../overlay/SignInWindowFit";
import { Context as ContextPage } from "../dashboard/context/ContextPage";
import { ConversationPage, Dashboard as ConversationsPage } from "../dashboard/conversations/ConversationsPage";
import { SettingsAccount } from "../dashboard/settings/AccountPage";
import { SettingsGeneral } from "../dashboard/settings/GeneralPage";
import { SettingsInteraction } from "../dashboard/settings/InteractionPage";
import { OverlayPage } from "../dashboard/settings/OverlayPage";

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

export function AppRoutes() {
  return (
    <Routes>
      <Route
        path="/auth"
        element={
          <PublicOnlyRoute>
            <SignInWindowFit>
              <Auth />
            </SignInWindowFit>
          </PublicOnlyRoute>
        }
      />
      <Route
        path="/"
        element={
          <RequireAuth>
            <App />
          </RequireAuth>
        }
      />
      <Route
        element={
          <RequireAuth>
            <DashboardLayout />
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
      <Route path="*" element={null} />
    </Routes>
  );
}
