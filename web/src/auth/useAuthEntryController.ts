import { useCallback, useState } from "react";
import type { RegisterResult } from "./adapter";
import {
  normalizeAuthFlowError,
  type AuthFlowError,
  type LoginCredentials,
  type RegisterValues,
} from "./authFlowMachine";
import { useAuthSession } from "./AuthSessionProvider";
import { useAuth } from "./AuthStateProvider";
import type { Session } from "./session";
import { firstError, validateLogin, validateRegister, type FieldErrors } from "./validation";

export type AuthAction = "login" | "register";

export type AuthEntryStatus =
  | { kind: "idle" }
  | { kind: "submitting"; action: AuthAction }
  | { kind: "authenticated"; action: AuthAction; session: Session }
  | { kind: "pending_email_confirmation"; email: string }
  | { kind: "error"; action: AuthAction; error: AuthFlowError };

export interface AuthEntryCallbacks {
  onAuthenticated?: (result: { action: AuthAction; session: Session }) => void;
  onError?: (result: { action: AuthAction; error: AuthFlowError }) => void;
}

export function useAuthEntryController(callbacks: AuthEntryCallbacks = {}) {
  const { send } = useAuthSession();
  const auth = useAuth();
  const [status, setStatus] = useState<AuthEntryStatus>({ kind: "idle" });

  const fail = (action: AuthAction, cause: unknown): Error => {
    const error = normalizeAuthFlowError(cause);
    send(action === "login" ? { type: "LOGIN_FAILED", error } : { type: "REGISTER_FAILED", error });
    setStatus({ kind: "error", action, error });
    callbacks.onError?.({ action, error });
    return new Error(error.message);
  };

  const submitLogin = async (credentials: LoginCredentials): Promise<Session> => {
    const problem = firstError(validateLogin(credentials));
    if (problem) throw fail("login", problem || "Invalid email or password");
    send({ type: "LOGIN_SUBMITTED", credentials });
    setStatus({ kind: "submitting", action: "login" });
    let session: Session;
    try {
      session = await auth.login(credentials);
    } catch (cause) {
      throw fail("login", cause);
    }
    send({ type: "LOGIN_SUCCEEDED", session });
    setStatus({ kind: "authenticated", action: "login", session });
    callbacks.onAuthenticated?.({ action: "login", session });
    return session;
  };

  const submitRegister = async (values: RegisterValues): Promise<RegisterResult> => {
    const problem = firstError(validateRegister(values));
    if (problem) throw fail("register", problem || "Registration failed");
    send({ type: "REGISTER_SUBMITTED", values });
    setStatus({ kind: "submitting", action: "register" });
    let result: RegisterResult;
    try {
      result = await auth.register(values);
    } catch (cause) {
      throw fail("register", cause);
    }
    if (result.kind === "pending_email_confirmation") {
      send({ type: "REGISTER_PENDING_CONFIRMATION", email: result.email });
      setStatus({ kind: "pending_email_confirmation", email: result.email });
    } else {
      send({ type: "REGISTER_SUCCEEDED", session: result.session });
      setStatus({ kind: "authenticated", action: "register", session: result.session });
      callbacks.onAuthenticated?.({ action: "register", session: result.session });
    }
    return result;
  };

  const resetFeedback = useCallback(() => setStatus({ kind: "idle" }), []);

  return {
    status,
    isSubmitting: status.kind === "submitting",
    pendingEmail: status.kind === "pending_email_confirmation" ? status.email : null,
    error: status.kind === "error" ? status.error : null,
    submitLogin,
    submitRegister,
    resetFeedback,
  };
}

const emptyLogin: LoginCredentials = { email: "", password: "" };
const emptyRegister: RegisterValues = { name: "", email: "", password: "", confirmPassword: "" };

export function useAuthEntryFormController(callbacks: AuthEntryCallbacks = {}) {
  const controller = useAuthEntryController(callbacks);
  const [mode, setMode] = useState<AuthAction>("login");
  const [loginValues, setLoginValues] = useState(emptyLogin);
  const [registerValues, setRegisterValues] = useState(emptyRegister);
  const [loginErrors, setLoginErrors] = useState<FieldErrors<LoginCredentials>>({});
  const [registerErrors, setRegisterErrors] = useState<FieldErrors<RegisterValues>>({});

  const setLoginField = (field: keyof LoginCredentials, value: string) => {
    setLoginValues((v) => ({ ...v, [field]: value }));
    setLoginErrors((e) => ({ ...e, [field]: undefined }));
  };
  const setRegisterField = (field: keyof RegisterValues, value: string) => {
    setRegisterValues((v) => ({ ...v, [field]: value }));
    setRegisterErrors((e) => ({ ...e, [field]: undefined }));
  };

  /** Resolves to the session, or null when the rules refused the values (nothing was sent). */
  const submitLoginForm = async (): Promise<Session | null> => {
    controller.resetFeedback();
    setLoginErrors({});
    const errors = validateLogin(loginValues);
    if (firstError(errors)) {
      setLoginErrors(errors);
      return null;
    }
    return controller.submitLogin(loginValues);
  };

  const submitRegisterForm = async (): Promise<RegisterResult | null> => {
    controller.resetFeedback();
    setRegisterErrors({});
    const errors = validateRegister(registerValues);
    if (firstError(errors)) {
      setRegisterErrors(errors);
      return null;
    }
    return controller.submitRegister(registerValues);
  };

  return {
    ...controller,
    mode,
    setMode,
    loginValues,
    registerValues,
    loginErrors,
    registerErrors,
    setLoginField,
    setRegisterField,
    clearLoginForm: () => {
      setLoginValues(emptyLogin);
      setLoginErrors({});
    },
    clearRegisterForm: () => {
      setRegisterValues(emptyRegister);
      setRegisterErrors({});
    },
    submitLoginForm,
    submitRegisterForm,
  };
}
