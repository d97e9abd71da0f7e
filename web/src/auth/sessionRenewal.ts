// Renews the hosted session shortly before its access token expires, with one timer per
// session. The hosted client's own auto refresh is off: it read the stored session from the
// secret store every 30 s in every window for the life of the page, signed in or not, and
// each read woke the page, the shell and the secret store.
//
// Renewal goes through getSession(), which renews a session inside the client's 90 s expiry
// margin and otherwise answers what the store holds. Windows renew at different lead times,
// so the first one's new session is in the store when the next one looks: two windows
// renewing with the same refresh token at once would see the second refused (the token is
// used up), and that ends the session.
import type { SupabaseClient } from "@supabase/supabase-js";

type RenewingAuth = Pick<SupabaseClient["auth"], "getSession" | "onAuthStateChange">;
type SessionLike = { expires_at?: number; refresh_token?: string } | null | undefined;

/** How long before expiry a window renews: the bar first, any other window later. */
export const RENEW_LEAD_MS = { bar: 75_000, other: 45_000 } as const;
/** After a renewal that did not go through (offline, say): try again this much later. */
export const RENEW_RETRY_MS = 30_000;

/** Keeps the session of `auth` renewed; the returned function stops it. */
export function keepSessionFresh(auth: RenewingAuth, leadMs: number): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stopped = false;

  const schedule = (session: SessionLike) => {
    clearTimeout(timer);
    timer = undefined;
    if (stopped || !session?.expires_at || !session.refresh_token) return;
    const due = session.expires_at * 1000 - leadMs - Date.now();
    timer = setTimeout(renew, due > 0 ? due : RENEW_RETRY_MS);
  };

  const retry = () => {
    clearTimeout(timer);
    if (!stopped) timer = setTimeout(renew, RENEW_RETRY_MS);
  };

  async function renew() {
    timer = undefined;
    try {
      const { data, error } = await auth.getSession();
      if (error) retry();
      else schedule(data.session);
    } catch {
      retry();
    }
  }

  // Every sign-in, renewal (here or in the client) and sign-out of this window comes through here.
  const { data } = auth.onAuthStateChange((_event, session) => schedule(session));
  return () => {
    stopped = true;
    clearTimeout(timer);
    data.subscription.unsubscribe();
  };
}
