// @vitest-environment node
// Session renewal with the hosted client library as the pages configure it, two windows sharing
// one store, against a token endpoint that rotates refresh tokens (a used one is refused).
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HOSTED_AUTH_OPTIONS } from "./hostedClient";
import { RENEW_LEAD_MS, RENEW_RETRY_MS, keepSessionFresh } from "./sessionRenewal";

const HOUR_S = 3600;
// long enough for two windows renewing at once to both be in flight
const ROUND_TRIP_MS = 300;
const user = { id: "u1", aud: "authenticated", email: "ada@example.com", app_metadata: {}, user_metadata: {} };

function tokenEndpoint() {
  let next = 1;
  const live = new Set<string>();
  const server = {
    refreshes: [] as string[],
    offline: false,
    issue() {
      const refresh = `r${next++}`;
      live.add(refresh);
      const now = Math.floor(Date.now() / 1000);
      return {
        access_token: `a-${refresh}`,
        token_type: "bearer",
        expires_in: HOUR_S,
        expires_at: now + HOUR_S,
        refresh_token: refresh,
        user,
      };
    },
    fetch: async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
      const url = String(input);
      if (!url.includes("grant_type=refresh_token")) return new Response("{}", { status: 404 });
      if (server.offline) throw new TypeError("fetch failed");
      await new Promise((r) => setTimeout(r, ROUND_TRIP_MS));
      const token = JSON.parse(String(init?.body)).refresh_token as string;
      server.refreshes.push(token);
      if (!live.delete(token)) {
        const refused = { code: "refresh_token_not_found", message: "Invalid Refresh Token: Already Used" };
        return new Response(JSON.stringify(refused), { status: 400 });
      }
      return new Response(JSON.stringify(server.issue()), { status: 200 });
    },
  };
  return server;
}

function sharedStore() {
  const items = new Map<string, string>();
  const store = {
    reads: 0,
    items,
    getItem: async (k: string) => {
      store.reads++;
      return items.get(k) ?? null;
    },
    setItem: async (k: string, v: string) => void items.set(k, v),
    removeItem: async (k: string) => void items.delete(k),
  };
  return store;
}

const stops: Array<() => void> = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function openWindow(server: ReturnType<typeof tokenEndpoint>, store: ReturnType<typeof sharedStore>, leadMs: number) {
  const client = createClient("http://127.0.0.1:9", "anon", {
    auth: { ...HOSTED_AUTH_OPTIONS, storage: store },
    global: { fetch: server.fetch },
    realtime: { transport: WebSocket as never },
  });
  const events: string[] = [];
  client.auth.onAuthStateChange((event) => void events.push(event));
  stops.push(keepSessionFresh(client.auth, leadMs));
  return { client, events };
}

async function signedInWindows() {
  const server = tokenEndpoint();
  const store = sharedStore();
  const first = server.issue();
  store.items.set(HOSTED_AUTH_OPTIONS.storageKey, JSON.stringify(first));
  const bar = openWindow(server, store, RENEW_LEAD_MS.bar);
  const dashboard = openWindow(server, store, RENEW_LEAD_MS.other);
  await vi.advanceTimersByTimeAsync(0);
  store.reads = 0;
  const stored = () => JSON.parse(store.items.get(HOSTED_AUTH_OPTIONS.storageKey) ?? "null");
  return { server, store, bar, dashboard, first, stored };
}

describe("session renewal", () => {
  it("leaves the store alone at rest and renews once per session, the bar first", async () => {
    const { server, store, bar, dashboard, first, stored } = await signedInWindows();

    // at rest the pages read nothing (the library's own refresh read the store every 30 s)
    await vi.advanceTimersByTimeAsync(HOUR_S * 1000 - RENEW_LEAD_MS.bar - 1000);
    expect(store.reads).toBe(0);
    expect(server.refreshes).toEqual([]);

    // the bar renews; the dashboard, later, finds the new session in the store
    await vi.advanceTimersByTimeAsync(RENEW_LEAD_MS.bar);
    expect(server.refreshes).toEqual([first.refresh_token]);
    await vi.advanceTimersByTimeAsync(RENEW_LEAD_MS.bar);
    expect(server.refreshes).toHaveLength(1);
    const second = stored();
    expect(second.refresh_token).not.toBe(first.refresh_token);
    for (const w of [bar, dashboard]) {
      expect((await w.client.auth.getSession()).data.session?.access_token).toBe(second.access_token);
    }

    // and again for the renewed session, with no one signed out on the way
    await vi.advanceTimersByTimeAsync(HOUR_S * 1000);
    expect(server.refreshes).toEqual([first.refresh_token, second.refresh_token]);
    expect([...bar.events, ...dashboard.events]).not.toContain("SIGNED_OUT");
  });

  it("tries a renewal that did not go through again later", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { server, stored, first } = await signedInWindows();
    server.offline = true;
    await vi.advanceTimersByTimeAsync(HOUR_S * 1000 - RENEW_LEAD_MS.bar + 1000);
    expect(stored().refresh_token).toBe(first.refresh_token);

    server.offline = false;
    await vi.advanceTimersByTimeAsync(RENEW_RETRY_MS);
    expect(stored().refresh_token).not.toBe(first.refresh_token);
    expect(stored().expires_at * 1000).toBeGreaterThan(Date.now() + HOUR_S * 1000 - RENEW_RETRY_MS * 2);
  });

  it("stops after sign-out", async () => {
    const { server, store, bar, dashboard } = await signedInWindows();
    // the dashboard hears of it through the store's change signal
    for (const w of [bar, dashboard]) await w.client.auth.signOut({ scope: "local" });
    store.reads = 0;
    await vi.advanceTimersByTimeAsync(3 * HOUR_S * 1000);
    expect(server.refreshes).toEqual([]);
    expect(store.reads).toBe(0);
  });
});
