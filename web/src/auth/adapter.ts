// Sign-in adapter over the hosted client: password sign-in, sign-up, session, sign-out.
import type { SupabaseClient } from "@supabase/supabase-js";
import { copy } from "../copy/copy";
import { AUTH_STORAGE_KEY } from "../settings/storage";
import { getSessionStorage, SESSION_SIGNAL_SUFFIX } from "./keychainStorage";
import { normalizeSession, type HostedSessionLike, type Session } from "./session";

export type RegisterResult =
  { kind: "signed_in"; session: Session } | { kind: "pending_email_confirmation"; email: string };

export interface AuthAdapter {
  loginWithPassword(email: string, password: string): Promise<Session>;
  registerUser(name: string, email: string, password: string, confirmPassword: string): Promise<RegisterResult>;
  getSession(): Promise<Session | null>;
  refreshSession(): Promise<Session | null>;
  signOut(): Promise<void>;
  onSessionChange(listener: (session: Session | null) => void): () => void;
}

const FALLBACK_WORDED = [
  "invalid login",
  "invalid credentials",
  "invalid email",
  "already registered",
  "user already",
  "duplicate",
];
const DUPLICATE = ["already registered", "user already", "duplicate", "already exists"];

const messageOf = (error: unknown): string => {
  if (typeof error === "string") return error;
  const m = (error as { message?: unknown } | null)?.message;
  return typeof m === "string" ? m : "";
};

export function normalizeAuthError(error: unknown, fallback: string): string {
  const message = messageOf(error);
  const lower = message.toLowerCase();
  if (!message || FALLBACK_WORDED.some((w) => lower.includes(w))) return fallback;
  return message;
}

export function isDuplicateAccountError(error: unknown): boolean {
  const lower = messageOf(error).toLowerCase();
  return DUPLICATE.some((w) => lower.includes(w));
}

type HostedAuth = Pick<
  SupabaseClient["auth"],
  "signInWithPassword" | "signUp" | "getSession" | "refreshSession" | "signOut" | "onAuthStateChange"
> & { admin: Pick<SupabaseClient["auth"]["admin"], "signOut"> };

type MaybeSession = HostedSessionLike | null | undefined;

const toSession = (s: MaybeSession) => (s ? normalizeSession(s) : null);

/** The store the hosted client keeps its session in; sign-out reads and removes the item itself. */
export interface StoredSessionItem {
  getItem(key: string): Promise<string | null>;
  removeItem(key: string): Promise<unknown>;
}

type Hosted = { auth: HostedAuth };

/** `hosted` may be a loader: the client's code is then fetched by the first call that needs it. */
export function createSupabaseAuthAdapter(
  hosted: Hosted | (() => Hosted | Promise<Hosted>),
  sessionStore: StoredSessionItem | (() => StoredSessionItem),
  storageKey = AUTH_STORAGE_KEY,
): AuthAdapter {
  const store = () => (typeof sessionStore === "function" ? sessionStore() : sessionStore);
  // The hosted client announces only the session it holds, so session listeners join it once
  // a call has loaded it (a stored session, a sign-in); they never load it themselves.
  let loadedAuth: HostedAuth | null = typeof hosted === "function" ? null : hosted.auth;
  const waiting = new Set<(hostedAuth: HostedAuth) => void>();
  const auth = async () => {
    const hostedAuth = (typeof hosted === "function" ? await hosted() : hosted).auth;
    if (!loadedAuth) {
      loadedAuth = hostedAuth;
      for (const join of waiting) join(hostedAuth);
      waiting.clear();
    }
    return hostedAuth;
  };

  const getSession = async () => {
    // The hosted client reads its session from this same store: with nothing stored there is
    // none, and a signed-out start answers without loading the client.
    if ((await store().getItem(storageKey)) === null) return null;
    const { data, error } = await (await auth()).getSession();
    if (error) throw error;
    return toSession(data.session as MaybeSession);
  };

  // The access token as stored. Not through the hosted client's getSession(): near its expiry
  // that renews the session, stores it again and announces it, signing this window back in.
  const storedAccessToken = async () => {
    try {
      const raw = await store().getItem(storageKey);
      const token = raw ? (JSON.parse(raw) as { access_token?: unknown } | null)?.access_token : undefined;
      return typeof token === "string" && token ? token : undefined;
    } catch {
      return undefined;
    }
  };

  return {
    async loginWithPassword(email, password) {
      const { data, error } = await (await auth()).signInWithPassword({ email, password });
      if (error) throw new Error(normalizeAuthError(error, "Invalid email or password"));
      if (!data?.session) throw new Error("Invalid email or password");
      return normalizeSession(data.session as HostedSessionLike);
    },
    async registerUser(name, email, password) {
      const { data, error } = await (await auth()).signUp({ email, password, options: { data: { name } } });
      if (error) {
        // Same answer as a new sign-up awaiting confirmation: the page must not reveal
        // whether the address already has an account.
        if (isDuplicateAccountError(error)) return { kind: "pending_email_confirmation", email };
        throw new Error(normalizeAuthError(error, "Registration failed"));
      }
      if (!data?.session) return { kind: "pending_email_confirmation", email };
      return { kind: "signed_in", session: normalizeSession(data.session as HostedSessionLike) };
    },
    getSession,
    async refreshSession() {
      const { data, error } = await (await auth()).refreshSession();
      if (error) throw new Error(normalizeAuthError(error, "Session refresh failed"));
      return toSession(data.session as MaybeSession);
    },
    async signOut() {
      // End the session here first, whether or not the hosted service can be reached: the
      // stored item goes (other windows hear of it through the store's change signal). The
      // hosted client reads its session from the store, so it holds nothing after this.
      const token = await storedAccessToken();
      try {
        await store().removeItem(storageKey);
      } catch (error) {
        console.error("Failed to remove the stored session:", error);
      }
      if (!token) return;
      // Then ask the service to revoke the token and its refresh tokens.
      try {
        const { error } = await (await auth()).admin.signOut(token, "global");
        if (error) console.warn("Sign-out with the hosted service failed:", error);
      } catch (error) {
        console.warn("Sign-out with the hosted service failed:", error);
      }
    },
    onSessionChange(listener) {
      let unsubscribe = () => {};
      const join = (hostedAuth: HostedAuth) => {
        const { data } = hostedAuth.onAuthStateChange((_event, session) =>
          listener(toSession(session as MaybeSession)),
        );
        unsubscribe = () => data.subscription.unsubscribe();
      };
      if (loadedAuth) join(loadedAuth);
      else waiting.add(join);
      // Another window changed the stored session: read it again.
      const onStorage = (event: StorageEvent) => {
        if (event.key !== storageKey + SESSION_SIGNAL_SUFFIX) return;
        getSession()
          .then(listener)
          .catch(() => listener(null));
      };
      window.addEventListener("storage", onStorage);
      return () => {
        waiting.delete(join);
        unsubscribe();
        window.removeEventListener("storage", onStorage);
      };
    },
  };
}

// The hosted client is a chunk of its own: the sign-in page shows without it.
export const authAdapter: AuthAdapter = createSupabaseAuthAdapter(
  () =>
    import("./hostedClient").then(
      (m) => m.getHostedClient(),
      (error) => {
        console.error("Failed to load the hosted sign-in client:", error);
        throw new Error(copy.auth.errors.clientLoadFailure);
      },
    ),
  () => getSessionStorage(),
);
