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

// The window's first session read, begun by the page's start before React's first pass: when
// it has answered by then, the first pass already shows the page for that answer (a signed-out
// bar draws its sign-in page one pass and one shell round trip sooner).
interface StartRead {
  adapter: AuthAdapter;
  answer: Promise<Session | null>;
  settled?: { session: Session | null };
}
let startRead: StartRead | null = null;

const readSession = (adapter: AuthAdapter) => adapter.getSession().catch(() => null);

export function beginSessionRead(adapter: AuthAdapter) {
  const read: StartRead = { adapter, answer: readSession(adapter) };
  void read.answer.then((session) => (read.settled = { session }));
  startRead = read;
}

/** The first state: the start's read when it has answered already. */
function firstState(adapter: AuthAdapter): AuthFlowState {
  const settled = startRead?.adapter === adapter ? startRead.settled : undefined;
  if (!settled) return authFlowMachine.initialState;
  const result = authFlowMachine.transition(authFlowMachine.initialState, {
    type: "BOOTSTRAP_RESOLVED",
    session: settled.session,
  });
  return result.ok ? result.state : authFlowMachine.initialState;
}

/** The start's read, once: a provider mounted later asks the shell again. */
function takeStartRead(adapter: AuthAdapter): Promise<Session | null> | null {
  const read = startRead?.adapter === adapter ? startRead : null;
  startRead = null;
  return read?.answer ?? null;
}

export function AuthSessionProvider({ adapter, children }: { adapter: AuthAdapter; children: ReactNode }) {
  const [state, setState] = useState<AuthFlowState>(() => firstState(adapter));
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
    const startAnswer = takeStartRead(adapter);
    // A first state taken from the start's read has its answer already.
    if (stateRef.current.status === "BOOTSTRAPPING")
      void (startAnswer ?? readSession(adapter)).then(
        (session) => live && send({ type: "BOOTSTRAP_RESOLVED", session }),
      );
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
