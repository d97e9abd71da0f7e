import { act, render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { DesktopApiClient } from "../api/client";
import { fakeAdapter, flush, session } from "../test/helpers";
import { createSupabaseAuthAdapter, normalizeAuthError, type AuthAdapter } from "./adapter";
import { transition, type AuthFlowEvent, type AuthFlowState } from "./authFlowMachine";
import { AuthProvider, useAuth, type AuthState } from "./AuthStateProvider";
import { resolveRedirectPath } from "./gates";
import { createKeychainStorage } from "./keychainStorage";
import { renewOrEndSession } from "./sessionExpiry";
import { validateRegister } from "./validation";

const s = session();
const states: Record<string, AuthFlowState> = {
  BOOTSTRAPPING: { status: "BOOTSTRAPPING" },
  SIGNED_OUT: { status: "SIGNED_OUT", error: null },
  LOGGING_IN: { status: "LOGGING_IN" },
  REGISTERING: { status: "REGISTERING" },
  REGISTER_PENDING_CONFIRMATION: { status: "REGISTER_PENDING_CONFIRMATION", email: "a@b.co" },
  SIGNED_IN: { status: "SIGNED_IN", session: s },
};
const err = { message: "nope" };
const events: Record<string, AuthFlowEvent> = {
  BOOTSTRAP_RESOLVED: { type: "BOOTSTRAP_RESOLVED", session: s },
  SESSION_CHANGED: { type: "SESSION_CHANGED", session: null },
  LOGIN_SUBMITTED: { type: "LOGIN_SUBMITTED", credentials: { email: "a@b.co", password: "x" } },
  REGISTER_SUBMITTED: {
    type: "REGISTER_SUBMITTED",
    values: { name: "A", email: "a@b.co", password: "x", confirmPassword: "x" },
  },
  LOGIN_FAILED: { type: "LOGIN_FAILED", error: err },
  LOGIN_SUCCEEDED: { type: "LOGIN_SUCCEEDED", session: s },
  REGISTER_FAILED: { type: "REGISTER_FAILED", error: err },
  REGISTER_SUCCEEDED: { type: "REGISTER_SUCCEEDED", session: s },
  REGISTER_PENDING_CONFIRMATION: { type: "REGISTER_PENDING_CONFIRMATION", email: "a@b.co" },
};
// allowed pairs -> resulting status; every other pair must be refused
const table: Record<string, Record<string, string>> = {
  BOOTSTRAP_RESOLVED: { BOOTSTRAPPING: "SIGNED_IN", SIGNED_OUT: "SIGNED_IN", SIGNED_IN: "SIGNED_IN" },
  SESSION_CHANGED: Object.fromEntries(Object.keys(states).map((k) => [k, "SIGNED_OUT"])),
  LOGIN_SUBMITTED: {
    BOOTSTRAPPING: "LOGGING_IN",
    SIGNED_OUT: "LOGGING_IN",
    REGISTER_PENDING_CONFIRMATION: "LOGGING_IN",
  },
  REGISTER_SUBMITTED: {
    BOOTSTRAPPING: "REGISTERING",
    SIGNED_OUT: "REGISTERING",
    REGISTER_PENDING_CONFIRMATION: "REGISTERING",
  },
  LOGIN_FAILED: { SIGNED_OUT: "SIGNED_OUT", LOGGING_IN: "SIGNED_OUT" },
  LOGIN_SUCCEEDED: { LOGGING_IN: "SIGNED_IN" },
  REGISTER_FAILED: { SIGNED_OUT: "SIGNED_OUT", REGISTERING: "SIGNED_OUT" },
  REGISTER_SUCCEEDED: { REGISTERING: "SIGNED_IN" },
  REGISTER_PENDING_CONFIRMATION: { REGISTERING: "REGISTER_PENDING_CONFIRMATION" },
};

describe("authFlowMachine", () => {
  const pairs = Object.keys(events).flatMap((e) => Object.keys(states).map((st) => [e, st] as const));
  it.each(pairs)("%s in %s", (event, state) => {
    const result = transition(states[state], events[event]);
    const expected = table[event][state];
    if (expected) expect(result).toMatchObject({ ok: true, state: { status: expected } });
    else expect(result).toEqual({ ok: false, reason: "INVALID_TRANSITION" });
  });

  it("keeps the error on a failed login and reports unknown states", () => {
    expect(transition(states.LOGGING_IN, events.LOGIN_FAILED)).toEqual({
      ok: true,
      state: { status: "SIGNED_OUT", error: err },
    });
    expect(transition({ status: "NOPE" } as never, events.SESSION_CHANGED)).toEqual({
      ok: false,
      reason: "UNKNOWN_STATE",
    });
  });
});

describe("adapter", () => {
  it.each([
    ["Invalid login credentials", "Invalid email or password"],
    ["User already registered", "Invalid email or password"],
    ["Email not confirmed", "Email not confirmed"],
    ["", "Invalid email or password"],
  ])("words %j as %j", (message, worded) =>
    expect(normalizeAuthError({ message }, "Invalid email or password")).toBe(worded),
  );

  const hosted = (signUp: unknown) =>
    ({ auth: { signUp: async () => signUp } }) as unknown as Parameters<typeof createSupabaseAuthAdapter>[0];
  const noStore = { getItem: async () => null, removeItem: async () => undefined };

  it("answers a duplicate account exactly like a sign-up awaiting confirmation", async () => {
    const duplicate = createSupabaseAuthAdapter(
      hosted({ data: {}, error: { message: "User already registered" } }),
      noStore,
    );
    const fresh = createSupabaseAuthAdapter(
      hosted({ data: { user: { id: "x" }, session: null }, error: null }),
      noStore,
    );
    const expected = { kind: "pending_email_confirmation", email: "a@b.co" };
    expect(await duplicate.registerUser("A", "a@b.co", "password1", "password1")).toEqual(expected);
    expect(await fresh.registerUser("A", "a@b.co", "password1", "password1")).toEqual(expected);
    const other = createSupabaseAuthAdapter(hosted({ data: {}, error: { message: "Signups not allowed" } }), noStore);
    await expect(other.registerUser("A", "a@b.co", "password1", "password1")).rejects.toThrow("Signups not allowed");
  });

  it("a signed-out start never loads the hosted client; a sign-in loads it and the session listener joins it", async () => {
    const stored = new Map<string, string>();
    const store = { getItem: async (k: string) => stored.get(k) ?? null, removeItem: async () => undefined };
    const announce = new Set<(event: string, session: unknown) => void>();
    const signedIn = { access_token: "t", user: { id: "u1", email: "a@b.co" } };
    const client = {
      auth: {
        getSession: async () => ({ data: { session: signedIn }, error: null }),
        onAuthStateChange: (fn: (event: string, session: unknown) => void) => {
          announce.add(fn);
          return { data: { subscription: { unsubscribe: () => announce.delete(fn) } } };
        },
        signInWithPassword: async () => {
          stored.set("pellaro.desktop.auth", JSON.stringify(signedIn));
          for (const fn of announce) fn("SIGNED_IN", signedIn);
          return { data: { session: signedIn }, error: null };
        },
      },
    };
    const load = vi.fn(async () => client);
    const adapter = createSupabaseAuthAdapter(
      load as unknown as Parameters<typeof createSupabaseAuthAdapter>[0],
      store,
    );
    const seen: Array<string | null> = [];
    const stopEarly = adapter.onSessionChange(() => seen.push("stopped listener"));
    stopEarly();
    adapter.onSessionChange((next) => seen.push(next ? next.user.id : null));

    expect(await adapter.getSession()).toBeNull();
    expect(load).not.toHaveBeenCalled();

    await adapter.loginWithPassword("a@b.co", "password1");
    expect(seen).toEqual(["u1"]);
    expect((await adapter.getSession())?.user.id).toBe("u1");
    expect(load).toHaveBeenCalled();
    expect(announce.size).toBe(1);
  });

  it("checks register values: short password and differing confirmation", () => {
    expect(validateRegister({ name: "A", email: "a@b.co", password: "1234567", confirmPassword: "12345678" })).toEqual({
      password: "Password must be at least 8 characters",
      confirmPassword: "Passwords don't match",
    });
  });

  it.each([
    [{ from: "/settings/account" }, "/settings/account"],
    [{ from: "https://elsewhere.example" }, "/context"],
    [{ from: 3 }, "/context"],
    [null, "/context"],
  ])("redirect path for %j is %s", (state, path) => expect(resolveRedirectPath(state)).toBe(path));
});

describe("account state refresh", () => {
  function mount(api: DesktopApiClient, adapter = fakeAdapter(session())) {
    let latest: AuthState | null = null;
    function Probe() {
      latest = useAuth();
      return null;
    }
    render(
      <AuthProvider adapter={adapter} api={api}>
        <Probe />
      </AuthProvider>,
    );
    return () => latest!;
  }

  it("runs one series of requests when triggers overlap", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const getMe = vi.fn(async () => {
      await gate;
      return { data: { data: { name: "Ada" } }, error: null, status: 200 };
    });
    const getProfile = vi.fn(async () => ({ data: { data: { display_name: "Ada" } }, error: null, status: 200 }));
    const auth = mount({ auth: { getMe }, users: { getProfile } } as unknown as DesktopApiClient);
    await act(flush);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      void auth().refresh();
    });
    await act(async () => {
      release();
      await flush();
    });
    expect(getMe).toHaveBeenCalledTimes(1);
    expect(getProfile).toHaveBeenCalledTimes(1);
    expect(auth().profile).toEqual({ display_name: "Ada" });
  });

  it("signs out with 'Please sign in to continue.' when the identity stays refused after a token refresh", async () => {
    const adapter = fakeAdapter(session());
    const refreshSession = vi.spyOn(adapter, "refreshSession");
    const refused = { data: null, error: { status: 401, value: null }, status: 401 };
    const getMe = vi.fn(async () => refused);
    const auth = mount({ auth: { getMe }, users: { getProfile: vi.fn() } } as unknown as DesktopApiClient, adapter);
    await act(async () => {
      await flush();
      await flush();
    });
    expect(refreshSession).toHaveBeenCalledTimes(1);
    expect(getMe).toHaveBeenCalledTimes(2);
    expect(auth().isAuthenticated).toBe(false);
    expect(auth().error).toBe("Please sign in to continue.");
  });
});

describe("sign-out", () => {
  function mount(api: DesktopApiClient, adapter: AuthAdapter = fakeAdapter(session())) {
    let latest: AuthState | null = null;
    function Probe() {
      latest = useAuth();
      return null;
    }
    render(
      <AuthProvider adapter={adapter} api={api}>
        <Probe />
      </AuthProvider>,
    );
    return () => latest!;
  }
  const ok = (data: unknown) => ({ data: { data }, error: null, status: 200 });

  it("ends the session here even when the hosted sign-out fails", async () => {
    const adapter = fakeAdapter(session());
    adapter.signOut = vi.fn(async () => {
      throw new Error("service down");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const api = { auth: { getMe: async () => ok({ name: "Ada" }) }, users: { getProfile: async () => ok({}) } };
    const auth = mount(api as unknown as DesktopApiClient, adapter);
    await act(flush);
    expect(auth().isAuthenticated).toBe(true);
    await act(() => auth().signOut());
    expect(adapter.signOut).toHaveBeenCalledTimes(1);
    expect(auth()).toMatchObject({ isAuthenticated: false, identity: null, profile: null });
  });

  it("ends the session when a refused answer request cannot renew it", async () => {
    const adapter = fakeAdapter(session());
    adapter.refreshSession = vi.fn(async () => null);
    const signOut = vi.spyOn(adapter, "signOut");
    const api = { auth: { getMe: async () => ok({ name: "Ada" }) }, users: { getProfile: async () => ok({}) } };
    const auth = mount(api as unknown as DesktopApiClient, adapter);
    await act(flush);
    expect(auth().isAuthenticated).toBe(true);
    await act(async () => expect(await renewOrEndSession(adapter)).toBe(false));
    expect(signOut).toHaveBeenCalledTimes(1);
    expect(auth()).toMatchObject({ isAuthenticated: false, error: "Please sign in to continue." });
  });

  it("tells the other window: its adapter reads the session again on the store's change signal", async () => {
    let stored: unknown = { access_token: "t", user: { id: "u1", email: "a@b.co" } };
    const hosted = {
      auth: {
        getSession: async () => ({ data: { session: stored }, error: null }),
        onAuthStateChange: () => ({ data: { subscription: { unsubscribe: () => {} } } }),
      },
    } as unknown as Parameters<typeof createSupabaseAuthAdapter>[0];
    const otherWindow = createSupabaseAuthAdapter(hosted, {
      getItem: async () => null,
      removeItem: async () => undefined,
    });
    const seen: Array<string | null> = [];
    const stop = otherWindow.onSessionChange((next) => seen.push(next ? next.user.id : null));
    stored = null; // this window signed out
    window.dispatchEvent(new StorageEvent("storage", { key: "pellaro.desktop.auth.changed" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "unrelated" }));
    await act(flush);
    stop();
    expect(seen).toEqual([null]);
  });

  describe("reaches the other window over the shared secret store", () => {
    // Two windows, each with its adapter and its secret-store storage over one secret store.
    // The storage signals a change through local storage; jsdom has one window, so every
    // local-storage write is delivered as the storage event another window would get.
    function twoWindows(logout: () => Promise<unknown>) {
      const items = new Map([["pellaro.desktop.auth", JSON.stringify({ access_token: "t", user: { id: "u1" } })]]);
      const keychain = {
        getItem: async (k: string) => items.get(k) ?? null,
        saveItem: async (k: string, v: string) => void items.set(k, v),
        removeItem: async (k: string) => void items.delete(k),
      };
      const write = Storage.prototype.setItem;
      vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key, value) {
        write.call(this, key, value);
        window.dispatchEvent(new StorageEvent("storage", { key, newValue: value }));
      });
      const windowAdapter = () => {
        const storage = createKeychainStorage({ keychain });
        const hosted = {
          auth: {
            // the hosted client reads its session from the storage it was given
            getSession: async () => {
              const raw = await storage.getItem("pellaro.desktop.auth");
              return { data: { session: raw ? JSON.parse(raw) : null }, error: null };
            },
            onAuthStateChange: () => ({ data: { subscription: { unsubscribe: () => {} } } }),
            admin: { signOut: logout },
          },
        } as unknown as Parameters<typeof createSupabaseAuthAdapter>[0];
        return createSupabaseAuthAdapter(hosted, storage);
      };
      const api = { auth: { getMe: async () => ok({ name: "Ada" }) }, users: { getProfile: async () => ok({}) } };
      const one = mount(api as unknown as DesktopApiClient, windowAdapter());
      const other = mount(api as unknown as DesktopApiClient, windowAdapter());
      return { items, one, other };
    }

    it.each([
      ["answers", async () => ({ data: null, error: null })],
      ["refuses", async () => ({ data: null, error: { message: "down", status: 500 } })],
      [
        "cannot be reached",
        async () => {
          throw new TypeError("fetch failed");
        },
      ],
    ])("signs the other window out when the hosted logout %s", async (_name, logout) => {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      const signOut = vi.fn(logout);
      const { items, one, other } = twoWindows(signOut);
      await act(flush);
      expect([one().isAuthenticated, other().isAuthenticated]).toEqual([true, true]);
      await act(async () => {
        await one().signOut();
        await flush();
      });
      expect(signOut).toHaveBeenCalledWith("t", "global");
      expect(items.has("pellaro.desktop.auth")).toBe(false);
      expect(other()).toMatchObject({ isAuthenticated: false, identity: null, profile: null });
      expect(one().isAuthenticated).toBe(false);
    });
  });

  it("drops the results of a refresh that was running when the user signed out", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const getMe = vi.fn(async () => {
      await gate;
      return ok({ name: "Old identity" });
    });
    const getProfile = vi.fn(async () => ok({ display_name: "Old profile" }));
    const auth = mount({ auth: { getMe }, users: { getProfile } } as unknown as DesktopApiClient);
    await act(flush);
    expect(getMe).toHaveBeenCalledTimes(1); // waiting at the gate
    await act(() => auth().signOut());
    await act(async () => {
      release();
      await flush();
    });
    expect(getProfile).not.toHaveBeenCalled();
    expect(auth()).toMatchObject({ isAuthenticated: false, identity: null, profile: null, error: null });
  });

  it("loads the next session's account while a refresh of the ended one still waits", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const getMe = vi.fn(async (token: string) => {
      if (token === "tok-1") await gate;
      return ok({ name: token === "tok-1" ? "Old identity" : "New identity" });
    });
    const getProfile = vi.fn(async (token: string) => ok({ display_name: `profile of ${token}` }));
    const adapter = fakeAdapter(session());
    adapter.loginWithPassword = async () => session("u2", "tok-2");
    const auth = mount({ auth: { getMe }, users: { getProfile } } as unknown as DesktopApiClient, adapter);
    await act(flush);
    await act(() => auth().signOut());
    await act(async () => {
      await auth().login({ email: "u2@example.com", password: "password1" });
      await flush();
    });
    expect(auth()).toMatchObject({
      session: { user: { id: "u2" } },
      identity: { name: "New identity" },
      profile: { display_name: "profile of tok-2" },
      isRefreshing: false,
    });
    await act(async () => {
      release();
      await flush();
    });
    expect(getProfile).toHaveBeenCalledTimes(1);
    expect(auth()).toMatchObject({ identity: { name: "New identity" }, profile: { display_name: "profile of tok-2" } });
  });
});

describe("secret-store session storage", () => {
  const keychain = () => {
    const items = new Map<string, string>();
    return {
      items,
      getItem: vi.fn(async (k: string) => items.get(k) ?? null),
      saveItem: vi.fn(async (k: string, v: string) => void items.set(k, v)),
      removeItem: vi.fn(async (k: string) => void items.delete(k)),
    };
  };

  it("keeps the session in the secret store, never in local storage, and signals other windows", async () => {
    const kc = keychain();
    const storage = createKeychainStorage({ keychain: kc });
    await storage.setItem("pellaro.desktop.auth", '{"refresh_token":"r"}');
    expect(kc.items.get("pellaro.desktop.auth")).toBe('{"refresh_token":"r"}');
    expect(localStorage.getItem("pellaro.desktop.auth")).toBeNull();
    expect(localStorage.getItem("pellaro.desktop.auth.changed")).not.toContain("refresh");
    expect(await storage.getItem("pellaro.desktop.auth")).toBe('{"refresh_token":"r"}');
    await storage.removeItem("pellaro.desktop.auth");
    expect(await storage.getItem("pellaro.desktop.auth")).toBeNull();
  });

  it("falls back to memory only, with a console warning, when the secret store fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing = {
      getItem: async () => Promise.reject("no secret service"),
      saveItem: async () => Promise.reject("no secret service"),
      removeItem: async () => Promise.reject("no secret service"),
    };
    const storage = createKeychainStorage({ keychain: failing });
    await storage.setItem("k", "secret");
    expect(await storage.getItem("k")).toBe("secret");
    expect(localStorage.getItem("k")).toBeNull();
    expect(storage.isMemoryOnly()).toBe(true);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("moves a clear-text session of an older build into the secret store", async () => {
    localStorage.setItem("pellaro.desktop.auth", "old-session");
    const kc = keychain();
    const storage = createKeychainStorage({ keychain: kc });
    expect(await storage.getItem("pellaro.desktop.auth")).toBe("old-session");
    expect(kc.items.get("pellaro.desktop.auth")).toBe("old-session");
    expect(localStorage.getItem("pellaro.desktop.auth")).toBeNull();
  });
});
