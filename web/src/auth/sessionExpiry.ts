// A request refused with 401 means the session's token is no longer accepted. The session is
// renewed once; when that fails the session ends as sign-out does, so every window goes back to
// sign-in instead of keeping a session that can no longer ask anything.
import { authAdapter, type AuthAdapter } from "./adapter";

type Listener = () => void;
const listeners = new Set<Listener>();

/** Called when a refused request could not renew the session; gives the unsubscribe. */
export function onSessionExpired(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Renews the session after a 401. True when a new session was stored (the request may be sent
 * again); otherwise this window's auth state is told the session ended, and the stored session
 * is removed (the other windows hear of it through the store's change signal).
 */
export async function renewOrEndSession(adapter: AuthAdapter = authAdapter): Promise<boolean> {
  try {
    if (await adapter.refreshSession()) return true;
  } catch (error) {
    console.error("Session renewal after a refused request failed:", error);
  }
  for (const listener of [...listeners]) listener();
  await adapter.signOut().catch((error) => console.error("Failed to sign out with the hosted service:", error));
  return false;
}
