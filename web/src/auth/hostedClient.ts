import { createClient, type SupabaseClient } from "@supabase/supabase-js";
import { clientEnv } from "../lib/env";
import { AUTH_STORAGE_KEY } from "../settings/storage";
import { getSessionStorage } from "./keychainStorage";

let client: SupabaseClient | null = null;

/** The hosted client of this page, created on first use. */
export function getHostedClient(): SupabaseClient {
  if (!client) {
    client = createClient(clientEnv.VITE_SUPABASE_URL, clientEnv.VITE_SUPABASE_ANON_KEY, {
      auth: {
        autoRefreshToken: true,
        persistSession: true,
        detectSessionInUrl: false,
        storageKey: AUTH_STORAGE_KEY,
        storage: getSessionStorage(),
      },
    });
  }
  return client;
}
