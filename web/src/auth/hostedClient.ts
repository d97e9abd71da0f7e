import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { clientEnv } from "../lib/env";
import { AUTH_STORAGE_KEY } from "../settings/storage";
import { getCurrentWindowLabel } from "../shell/bridge";
import { getSessionStorage } from "./keychainStorage";
import { RENEW_LEAD_MS, keepSessionFresh } from "./sessionRenewal";

/** The hosted client's session options (the secret store is added per page). */
export const HOSTED_AUTH_OPTIONS = {
  // renewed by keepSessionFresh, once per session instead of a 30 s poll
  autoRefreshToken: false,
  persistSession: true,
  detectSessionInUrl: false,
  storageKey: AUTH_STORAGE_KEY,
} as const;

let client: SupabaseClient | null = null;

/** The hosted client of this page, created on first use. */
export function getHostedClient(): SupabaseClient {
  if (!client) {
    client = createClient(clientEnv.VITE_SUPABASE_URL, clientEnv.VITE_SUPABASE_ANON_KEY, {
      auth: { ...HOSTED_AUTH_OPTIONS, storage: getSessionStorage() },
    });
    keepSessionFresh(client.auth, getCurrentWindowLabel() === "main" ? RENEW_LEAD_MS.bar : RENEW_LEAD_MS.other);
  }
  return client;
}
