import type { AuthAdapter } from "../auth/adapter";
import type { Session } from "../auth/session";

export const session = (id = "u1", token = "tok-1"): Session => ({
  user: { id, name: "Ada", email: `${id}@example.com` },
  accessToken: token,
});

/** Adapter with a settable stored session and a change feed, for provider tests. */
export function fakeAdapter(initial: Session | null = null) {
  const listeners = new Set<(s: Session | null) => void>();
  let stored = initial;
  const adapter: AuthAdapter & { emit(s: Session | null): void } = {
    loginWithPassword: async () => {
      throw new Error("not scripted");
    },
    registerUser: async () => {
      throw new Error("not scripted");
    },
    getSession: async () => stored,
    refreshSession: async () => stored,
    signOut: async () => {
      stored = null;
    },
    onSessionChange: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    emit: (s) => {
      stored = s;
      listeners.forEach((l) => l(s));
    },
  };
  return adapter;
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
