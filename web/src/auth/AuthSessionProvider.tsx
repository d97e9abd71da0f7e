import {
  createContext,
  useCallback,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type ReactNode,
} from "react";
import type { AuthAdapter } from "./adapter";
import { authFlowMachine, type AuthFlowEvent, type AuthFlowState } from "./authFlowMachine";
import type { Session } from "./session";

export interface AuthSessionValue {
  state: AuthFlowState;
  session: Session | null;
  isHydrated: boolean;
  /** Applies an event; false when the machine refused it (the state is kept). */
  send: (event: AuthFlowEvent) => boolean;
  setSession: (session: Session | null) => void;
  adapter: AuthAdapter;
}

const AuthSessionContext = createContext<AuthSessionValue | null>(null);

export function AuthSessionProvider({ adapter, children }: { adapter: AuthAdapter; children: ReactNode }) {
  const [state, setState] = useState<AuthFlowState>(authFlowMachine.initialState);
  const stateRef = useRef(state);

  const send = useCallback((event: AuthFlowEvent) => {
    const result = authFlowMachine.transition(stateRef.current, event);
    if (!result.ok) return false;
    stateRef.current = result.state;
    setState(result.state);
    return true;
  }, []);

  const setSession = useCallback((session: Session | null) => void send({ type: "SESSION_CHANGED", session }), [send]);

  // A layout effect: the session read (a round trip to the shell) starts before the first
  // paint rather than after it, and every page waits for it.
  useLayoutEffect(() => {
    let live = true;
    adapter
      .getSession()
      .catch(() => null)
      .then((session) => live && send({ type: "BOOTSTRAP_RESOLVED", session }));
    const stop = adapter.onSessionChange((session) => live && send({ type: "SESSION_CHANGED", session }));
    return () => {
      live = false;
      stop();
    };
  }, [adapter, send]);

  const value = useMemo<AuthSessionValue>(
    () => ({
      state,
      session: authFlowMachine.sessionOf(state),
      isHydrated: state.status !== "BOOTSTRAPPING",
      send,
      setSession,
      adapter,
    }),
    [state, send, setSession, adapter],
  );

  return <AuthSessionContext.Provider value={value}>{children}</AuthSessionContext.Provider>;
}

export function useAuthSession(): AuthSessionValue {
  const value = useContext(AuthSessionContext);
  if (!value) throw new Error("useAuthSession must be used inside AuthSessionProvider");
  return value;
}
