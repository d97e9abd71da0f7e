// @vitest-environment node
// The hosted client library against the fake backend's sign-in and account routes.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { createClient } from "@supabase/supabase-js";
import WebSocket from "ws";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { Backend } from "../../../tools/fake-backend/backend";
import { registerAll } from "../../../tools/fake-backend/routes/index";
import { createApiClient, createBaseApiClient } from "../api/client";
import { createSupabaseAuthAdapter } from "./adapter";

let server: http.Server;
let backend: Backend;
let base = "";

beforeAll(async () => {
  backend = new Backend(0);
  registerAll(backend);
  server = http.createServer((req, res) => void backend.handle(req, res));
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));

const memoryStorage = () => {
  const items = new Map<string, string>();
  return {
    getItem: async (k: string) => items.get(k) ?? null,
    setItem: async (k: string, v: string) => void items.set(k, v),
    removeItem: async (k: string) => void items.delete(k),
  };
};

function clientFor(storage: ReturnType<typeof memoryStorage>) {
  return createClient(base, "anon", {
    auth: {
      autoRefreshToken: false,
      persistSession: true,
      detectSessionInUrl: false,
      storageKey: "pellaro.desktop.auth",
      storage,
    },
    realtime: { transport: WebSocket as never },
  });
}

function adapterFor(storage = memoryStorage()) {
  return createSupabaseAuthAdapter(clientFor(storage), storage);
}

describe("hosted sign-in on the fake backend", () => {
  it("signs up, signs in, refreshes, reaches /auth/me and /users/me, and signs out", async () => {
    const adapter = adapterFor();
    const registered = await adapter.registerUser("Ada", "ada@example.com", "password1", "password1");
    expect(registered).toMatchObject({
      kind: "signed_in",
      session: { user: { name: "Ada", email: "ada@example.com" } },
    });

    const again = await adapter.registerUser("Ada", "ada@example.com", "password1", "password1");
    expect(again).toEqual({ kind: "pending_email_confirmation", email: "ada@example.com" });

    await expect(adapter.loginWithPassword("ada@example.com", "wrong-pass")).rejects.toThrow(
      "Invalid email or password",
    );
    const session = await adapter.loginWithPassword("ada@example.com", "password1");
    const refreshed = await adapter.refreshSession();
    expect(refreshed?.accessToken).not.toBe(session.accessToken);

    const api = createApiClient(createBaseApiClient(base));
    expect((await api.auth.getMe(session.accessToken)).status).toBe(401); // rotated away
    const me = await api.auth.getMe(refreshed!.accessToken);
    expect(me.data?.data).toMatchObject({ name: "Ada", email: "ada@example.com" });
    await api.users.updateProfile(refreshed!.accessToken, "");
    expect((await api.users.getProfile(refreshed!.accessToken)).data?.data).toEqual({
      display_name: null,
      email: "ada@example.com",
    });

    await adapter.signOut();
    expect(await adapter.getSession()).toBeNull();
    expect((await api.auth.getMe(refreshed!.accessToken)).status).toBe(401);
  });

  it("signs out locally and clears the stored session when the hosted logout fails", async () => {
    const storage = memoryStorage();
    const adapter = adapterFor(storage);
    await adapter.registerUser("Cy", "cy@example.com", "password1", "password1");
    expect(await storage.getItem("pellaro.desktop.auth")).not.toBeNull();
    await fetch(`${base}/__control/script`, {
      method: "POST",
      body: JSON.stringify({ route: "auth-logout", steps: [{ status: 500, body: { msg: "down" } }] }),
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await adapter.signOut();
    expect(warn).toHaveBeenCalledWith("Sign-out with the hosted service failed:", expect.anything());
    expect(await adapter.getSession()).toBeNull();
    expect(await storage.getItem("pellaro.desktop.auth")).toBeNull();
  });

  it("signs out a session near its expiry without renewing it", async () => {
    const storage = memoryStorage();
    const client = clientFor(storage);
    const adapter = createSupabaseAuthAdapter(client, storage);
    const signedUp = await adapter.registerUser("Di", "di@example.com", "password1", "password1");
    const token = signedUp.kind === "signed_in" ? signedUp.session.accessToken : "";
    const announced: string[] = [];
    const { data } = client.auth.onAuthStateChange((event, session) => void (session && announced.push(event)));
    await vi.waitFor(() => expect(announced).toEqual(["INITIAL_SESSION"]));
    announced.length = 0;
    // within the client's expiry margin: its getSession() would renew the session
    const stored = JSON.parse((await storage.getItem("pellaro.desktop.auth"))!);
    await storage.setItem(
      "pellaro.desktop.auth",
      JSON.stringify({ ...stored, expires_at: Math.floor(Date.now() / 1000) + 30 }),
    );
    const setItem = vi.spyOn(storage, "setItem");
    const logged = backend.log.length;

    await adapter.signOut();
    data.subscription.unsubscribe();

    expect(await storage.getItem("pellaro.desktop.auth")).toBeNull();
    expect(await adapter.getSession()).toBeNull();
    expect(setItem).not.toHaveBeenCalled();
    expect(announced).toEqual([]);
    expect(backend.log.slice(logged).map((r) => r.path)).toEqual(["/auth/v1/logout"]);
    const api = createApiClient(createBaseApiClient(base));
    expect((await api.auth.getMe(token)).status).toBe(401); // revoked with the token it had
  });

  it("leaves a sign-up pending when confirmation is required", async () => {
    await fetch(`${base}/__control/script`, {
      method: "POST",
      body: JSON.stringify({ route: "account-config", steps: [{ autoConfirm: false }] }),
    });
    const adapter = adapterFor();
    expect(await adapter.registerUser("Bo", "bo@example.com", "password1", "password1")).toEqual({
      kind: "pending_email_confirmation",
      email: "bo@example.com",
    });
    await expect(adapter.loginWithPassword("bo@example.com", "password1")).rejects.toThrow("Email not confirmed");
  });
});
