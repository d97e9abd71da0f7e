import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { desktopApiClient, type DesktopApiClient, type Identity, type Profile } from "../api/client";
import { copy } from "../copy/copy";
import { authAdapter, type AuthAdapter, type RegisterResult } from "./adapter";
import type { LoginCredentials, RegisterValues } from "./authFlowMachine";
import { AuthSessionProvider, useAuthSession } from "./AuthSessionProvider";
import { onSessionExpired } from "./sessionExpiry";
import type { Session } from "./session";

export const ACCOUNT_REFRESH_INTERVAL_MS = 300_000;

export interface AuthState {
  session: Session | null;
  identity: Identity | null;
  profile: Profile | null;
  isHydrated: boolean;
  isRefreshing: boolean;
  error: string | null;
  isAuthenticated: boolean;
  login: (credentials: LoginCredentials) => Promise<Session>;
  register: (values: RegisterValues) => Promise<RegisterResult>;
  signOut: () => Promise<void>;
  refresh: () => Promise<void>;
}

const AuthContext = createContext<AuthState | null>(null);

const isAuthStatus = (status: number) => status === 401 || status === 403;

export function AuthStateProvider({
  api = desktopApiClient,
  refreshIntervalMs = ACCOUNT_REFRESH_INTERVAL_MS,
  children,
}: {
  api?: DesktopApiClient;
  refreshIntervalMs?: number;
  children: ReactNode;
}) {
  const { session, isHydrated, setSession, adapter } = useAuthSession();
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [profile, setProfile] = useState<Profile | null>(null);
  const [isRefreshing, setRefreshing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const sessionRef = useRef(session);
  sessionRef.current = session;
  // Bumped whenever the signed-in session ends or starts anew: results of a refresh begun
  // under an older one are dropped.
  const epochRef = useRef(0);
  // Epoch of the refresh under way: one at a time per session; a refresh still waiting for an
  // ended session must not hold back the next session's.
  const running = useRef<number | null>(null);

  const endSessionLocally = useCallback(() => {
    epochRef.current += 1;
    sessionRef.current = null;
    setSession(null);
    setIdentity(null);
    setProfile(null);
  }, [setSession]);

  // A refused answer request that could not renew the session ends it here (the caller removes
  // the stored session), with the reason on the sign-in page.
  useEffect(
    () =>
      onSessionExpired(() => {
        endSessionLocally();
        setError(copy.auth.errors.requireSignIn);
      }),
    [endSessionLocally],
  );

  const signOut = useCallback(async () => {
    endSessionLocally();
    setError(null);
    try {
      await adapter.signOut();
    } catch (e) {
      console.error("Failed to sign out with the hosted service:", e);
    }
  }, [adapter, endSessionLocally]);

  const refresh = useCallback(async () => {
    if (running.current === epochRef.current) return;
    const current = sessionRef.current;
    if (!current) {
      setIdentity(null);
      setProfile(null);
      setError(null);
      return;
    }
    const epoch = epochRef.current;
    running.current = epoch;
    setRefreshing(true);
    setError(null);
    const stillCurrent = () => epochRef.current === epoch && sessionRef.current !== null;
    try {
      let token = current.accessToken;
      let me = await api.auth.getMe(token);
      if (!stillCurrent()) return;
      if ((me.error || !me.data) && isAuthStatus(me.status)) {
        try {
          const renewed = await adapter.refreshSession();
          if (!stillCurrent()) return;
          if (renewed) {
            sessionRef.current = renewed;
            setSession(renewed);
            token = renewed.accessToken;
            me = await api.auth.getMe(token);
            if (!stillCurrent()) return;
          }
        } catch (e) {
          console.error("Auth token refresh failed before identity retry:", e);
        }
      }
      if (me.error || !me.data) {
        if (isAuthStatus(me.status)) {
          endSessionLocally();
          setError(copy.auth.errors.requireSignIn);
          await adapter.signOut().catch((e) => console.error("Failed to sign out with the hosted service:", e));
        } else {
          setError(copy.auth.errors.refreshFailure);
        }
        return;
      }
      setIdentity(me.data.data ?? null);
      const p = await api.users.getProfile(token);
      if (!stillCurrent()) return;
      if (p.status === 404) {
        setProfile(null);
      } else if (p.error || !p.data) {
        setProfile(null);
        setError(copy.auth.errors.profileLoadFailure);
      } else {
        setProfile(p.data.data ?? null);
      }
    } catch (e) {
      console.error("Auth refresh error:", e);
      if (stillCurrent()) setError(copy.auth.errors.refreshFailure);
    } finally {
      if (running.current === epoch) {
        running.current = null;
        setRefreshing(false);
      }
    }
  }, [api, adapter, setSession, endSessionLocally]);

  const sessionKey = session ? `${session.user.id}:${session.accessToken}` : null;
  useEffect(() => {
    if (!isHydrated) return;
    if (!sessionKey) {
      setIdentity(null);
      setProfile(null);
      // keep a "Please sign in" set by a refused refresh visible on the sign-in page
      return;
    }
    void refresh();
  }, [isHydrated, sessionKey, refresh]);

  const signedIn = session !== null;
  useEffect(() => {
    if (!signedIn) return;
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    const timer = window.setInterval(() => void refresh(), refreshIntervalMs);
    return () => {
      window.removeEventListener("focus", onFocus);
      window.clearInterval(timer);
    };
  }, [signedIn, refresh, refreshIntervalMs]);

  const login = useCallback(
    async (credentials: LoginCredentials) => {
      const s = await adapter.loginWithPassword(credentials.email, credentials.password);
      epochRef.current += 1;
      setSession(s);
      return s;
    },
    [adapter, setSession],
  );

  const register = useCallback(
    async (values: RegisterValues) => {
      const result = await adapter.registerUser(values.name, values.email, values.password, values.confirmPassword);
      if (result.kind === "signed_in") {
        epochRef.current += 1;
        setSession(result.session);
      }
      return result;
    },
    [adapter, setSession],
  );

  const value = useMemo<AuthState>(
    () => ({
      session,
      identity,
      profile,
      isHydrated,
      isRefreshing,
      error,
      isAuthenticated: session !== null,
      login,
      register,
      signOut,
      refresh,
    }),
    [session, identity, profile, isHydrated, isRefreshing, error, login, register, signOut, refresh],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthState {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used inside AuthProvider");
  return value;
}

export function AuthProvider({
  adapter = authAdapter,
  api,
  refreshIntervalMs,
  children,
}: {
  adapter?: AuthAdapter;
  api?: DesktopApiClient;
  refreshIntervalMs?: number;
  children: ReactNode;
}) {
  return (
    <AuthSessionProvider adapter={adapter}>
      <AuthStateProvider api={api} refreshIntervalMs={refreshIntervalMs}>
        {children}
      </AuthStateProvider>
    </AuthSessionProvider>
  );
}
