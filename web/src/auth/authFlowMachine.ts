// Sign-in state machine: immutable states, a fixed transition table; anything else is refused.
import type { Session } from "./session";

export interface AuthFlowError {
  message: string;
}

export type AuthFlowState =
  | { status: "BOOTSTRAPPING" }
  | { status: "SIGNED_OUT"; error: AuthFlowError | null }
  | { status: "LOGGING_IN" }
  | { status: "REGISTERING" }
  | { status: "REGISTER_PENDING_CONFIRMATION"; email: string }
  | { status: "SIGNED_IN"; session: Session };

export interface LoginCredentials {
  email: string;
  password: string;
}

export interface RegisterValues {
  name: string;
  email: string;
  password: string;
  confirmPassword: string;
}

export type AuthFlowEvent =
  | { type: "BOOTSTRAP_RESOLVED"; session: Session | null }
  | { type: "SESSION_CHANGED"; session: Session | null }
  | { type: "LOGIN_SUBMITTED"; credentials: LoginCredentials }
  | { type: "REGISTER_SUBMITTED"; values: RegisterValues }
  | { type: "LOGIN_FAILED"; error: AuthFlowError }
  | { type: "LOGIN_SUCCEEDED"; session: Session }
  | { type: "REGISTER_FAILED"; error: AuthFlowError }
  | { type: "REGISTER_SUCCEEDED"; session: Session }
  | { type: "REGISTER_PENDING_CONFIRMATION"; email: string };

export type TransitionResult =
  { ok: true; state: AuthFlowState } | { ok: false; reason: "INVALID_TRANSITION" | "UNKNOWN_STATE" };

type Status = AuthFlowState["status"];
const STATES: readonly Status[] = [
  "BOOTSTRAPPING",
  "SIGNED_OUT",
  "LOGGING_IN",
  "REGISTERING",
  "REGISTER_PENDING_CONFIRMATION",
  "SIGNED_IN",
];

const fromSession = (session: Session | null): AuthFlowState =>
  session ? { status: "SIGNED_IN", session } : { status: "SIGNED_OUT", error: null };

/** Which states accept each event. */
const ALLOWED: Record<AuthFlowEvent["type"], readonly Status[]> = {
  BOOTSTRAP_RESOLVED: ["BOOTSTRAPPING", "SIGNED_OUT", "SIGNED_IN"],
  SESSION_CHANGED: STATES,
  LOGIN_SUBMITTED: ["BOOTSTRAPPING", "SIGNED_OUT", "REGISTER_PENDING_CONFIRMATION"],
  REGISTER_SUBMITTED: ["BOOTSTRAPPING", "SIGNED_OUT", "REGISTER_PENDING_CONFIRMATION"],
  LOGIN_FAILED: ["SIGNED_OUT", "LOGGING_IN"],
  LOGIN_SUCCEEDED: ["LOGGING_IN"],
  REGISTER_FAILED: ["SIGNED_OUT", "REGISTERING"],
  REGISTER_SUCCEEDED: ["REGISTERING"],
  REGISTER_PENDING_CONFIRMATION: ["REGISTERING"],
};

function next(event: AuthFlowEvent): AuthFlowState {
  switch (event.type) {
    case "BOOTSTRAP_RESOLVED":
    case "SESSION_CHANGED":
      return fromSession(event.session);
    case "LOGIN_SUBMITTED":
      return { status: "LOGGING_IN" };
    case "REGISTER_SUBMITTED":
      return { status: "REGISTERING" };
    case "LOGIN_FAILED":
    case "REGISTER_FAILED":
      return { status: "SIGNED_OUT", error: event.error };
    case "LOGIN_SUCCEEDED":
    case "REGISTER_SUCCEEDED":
      return { status: "SIGNED_IN", session: event.session };
    case "REGISTER_PENDING_CONFIRMATION":
      return { status: "REGISTER_PENDING_CONFIRMATION", email: event.email };
  }
}

export const initialAuthFlowState: AuthFlowState = Object.freeze({ status: "BOOTSTRAPPING" });

export function transition(state: AuthFlowState, event: AuthFlowEvent): TransitionResult {
  if (!STATES.includes(state?.status)) return { ok: false, reason: "UNKNOWN_STATE" };
  const allowed = ALLOWED[event.type];
  if (!allowed || !allowed.includes(state.status)) return { ok: false, reason: "INVALID_TRANSITION" };
  return { ok: true, state: Object.freeze(next(event)) };
}

export function sessionOf(state: AuthFlowState): Session | null {
  return state.status === "SIGNED_IN" ? state.session : null;
}

export const authFlowMachine = { initialState: initialAuthFlowState, transition, sessionOf };

export function normalizeAuthFlowError(error: unknown): AuthFlowError {
  if (typeof error === "string" && error) return { message: error };
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string" && message) return { message };
  }
  return { message: "Authentication failed" };
}
