import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { Profiler } from "react";
import { MemoryRouter, useLocation, useNavigationType } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import type { DesktopApiClient } from "../api/client";
import { beginSessionRead } from "../auth/AuthSessionProvider";
import { AuthProvider } from "../auth/AuthStateProvider";
import { validateClientEnv } from "../lib/env";
import { wrapTextAtLength } from "../lib/wrapText";
import { AppProvider, useApp, type AppState } from "./AppProvider";
import { ThemeProvider, transparencyTokens } from "./ThemeProvider";
import { AppRoutes } from "./AppRoutes";
import { AppProviderAfterFirstScreen } from "./firstScreen";
import { SESSION_LOADING_TEXT } from "../auth/gates";
import { copy } from "../copy/copy";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { captureOverlayIndex, Providers, rootElementFor } from "./start";
import { fakeAdapter, flush, session } from "../test/helpers";

const okApi = {
  auth: { getMe: async () => ({ data: { data: { name: "Ada" } }, error: null, status: 200 }) },
  users: { getProfile: async () => ({ data: null, error: { status: 404, value: null }, status: 404 }) },
} as unknown as DesktopApiClient;

function shellWithDefaults(label = "main"): FakeShell {
  const shell = installFakeShell(label);
  for (const cmd of ["update_shortcuts", "set_app_icon_visibility", "set_always_on_top", "plugin:autostart|enable"]) {
    shell.on(cmd, null);
  }
  shell.on("get_app_version", "0.1.10");
  shell.on("plugin:window|get_all_windows", ["main", "dashboard"]);
  shell.on("plugin:window|set_content_protected", null);
  return shell;
}

describe("start by window label", () => {
  it.each([
    ["capture-overlay-2", 2],
    ["capture-overlay-x", 0],
    ["capture-overlay-", 0],
    ["main", null],
    ["dashboard", null],
  ])("%s -> %s", (label, index) => expect(captureOverlayIndex(label)).toBe(index));

  it("renders only the selection page in a capture overlay, without providers", async () => {
    const shell = installFakeShell("capture-overlay-2");
    render(<>{rootElementFor("capture-overlay-2")}</>);
    // The overlay is a chunk of its own, slow to arrive on a busy machine. Its element is in the
    // document a moment before its effect asks for the photograph, so both are awaited together.
    await waitFor(
      () => {
        expect(document.querySelector("[data-monitor-index='2']")).not.toBeNull();
        // the page asks only for its background photograph
        expect(shell.commandNames()).toEqual(["capture_overlay_background"]);
      },
      { timeout: 10_000 },
    );
  });
});

function Where() {
  const location = useLocation();
  return (
    <output data-testid="where">
      {location.pathname}|{useNavigationType()}
    </output>
  );
}

function renderRoutes(path: string, adapter = fakeAdapter(session())) {
  shellWithDefaults("dashboard");
  return render(
    <MemoryRouter initialEntries={[path]}>
      <ThemeProvider>
        <AuthProvider adapter={adapter} api={okApi}>
          <AppProvider>
            <AppRoutes />
            <Where />
          </AppProvider>
        </AuthProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );
}

describe("routes", () => {
  it.each([
    ["/chats/view/abc", "/conversations/abc"],
    ["/chats/view/a%2Fb%3Fc%23d", "/conversations/a%2Fb%3Fc%23d"],
    ["/dev-space", "/settings/general"],
    ["/dashboard/legacy", "/context"],
    ["/screenshot", "/settings/interaction"],
  ])(
    "%s redirects to %s, replacing the entry",
    async (from, to) => {
      renderRoutes(from);
      await waitFor(() => expect(screen.getByTestId("where").textContent).toBe(`${to}|REPLACE`), { timeout: 20_000 });
    },
    30_000,
  ); // the target pages are whole dashboard pages: slow to render on a busy machine

  it("sends a signed-out visitor to /auth and back to the page after signing in", async () => {
    const adapter = fakeAdapter(null);
    renderRoutes("/settings/account", adapter);
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/auth|REPLACE"));
    await act(async () => adapter.emit(session()));
    // the page's layout and the page itself load as chunks
    await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/settings/account|REPLACE"), {
      timeout: 20_000,
    });
  }, 30_000);
});

describe("a signed-out start", () => {
  it.each([
    ["/", "main", "sign-in"],
    ["/conversations", "dashboard", "sign-in"],
    ["/no-such-page", "dashboard", "blank"],
  ])(
    "%s in the %s window: the %s screen in the pass that learns there is no session, kept as the address follows",
    async (path, label, shownScreen) => {
      const shell = shellWithDefaults(label);
      shell.on("set_window_height", null);
      const adapter = fakeAdapter(null);
      // what each commit left on screen: the session wait, the sign-in form, or neither
      const screens: string[] = [];
      const onCommit = () => {
        const waiting = document.querySelector(".pellaro-waiting")?.textContent === SESSION_LOADING_TEXT;
        screens.push(waiting ? "waiting" : document.querySelector("input[type=email]") ? "sign-in" : "blank");
      };
      render(
        <MemoryRouter initialEntries={[path]}>
          <Profiler id="routes" onRender={onCommit}>
            <ThemeProvider>
              <AuthProvider adapter={adapter} api={okApi}>
                <AppProviderAfterFirstScreen>
                  <AppRoutes />
                  <Where />
                </AppProviderAfterFirstScreen>
              </AuthProvider>
            </ThemeProvider>
          </Profiler>
        </MemoryRouter>,
      );
      await flush();
      if (shownScreen === "blank") {
        expect(screens.at(-1)).toBe("blank");
        expect(screen.getByTestId("where").textContent).toBe(`${path}|POP`);
        return;
      }
      await waitFor(() => expect(screen.getByTestId("where").textContent).toBe("/auth|REPLACE"));
      // never a pass without either: no redirect drawn as an empty screen
      const first = screens.indexOf("sign-in");
      expect(screens.slice(0, first).every((s) => s === "waiting")).toBe(true);
      expect(screens.slice(first).every((s) => s === "sign-in")).toBe(true);

      // the address changed under a form the user may already be typing in: the same field stays
      const field = document.querySelector<HTMLInputElement>("input[type=email]")!;
      field.focus();
      await act(async () => {
        fireEvent.change(field, { target: { value: "ada@example.com" } });
      });
      expect(document.querySelector("input[type=email]")).toBe(field);
      expect(document.activeElement).toBe(field);

      // signed in, the window goes back to its own page
      await act(async () => adapter.emit(session()));
      await waitFor(() => expect(screen.getByTestId("where").textContent).toBe(`${path}|REPLACE`), { timeout: 20_000 });
    },
    30_000,
  );
});

describe("the session read begun at the window's start", () => {
  // What each commit of a signed-out bar showed, and how often the shell was asked.
  async function start(answered: boolean) {
    const shell = shellWithDefaults("main");
    shell.on("set_window_height", null);
    const adapter = fakeAdapter(null);
    let answer!: () => void;
    const gate = new Promise<void>((resolve) => (answer = resolve));
    const read = vi.fn(async () => {
      if (!answered) await gate;
      return null;
    });
    adapter.getSession = read;
    beginSessionRead(adapter);
    if (answered) await act(flush);
    const screens: string[] = [];
    const onCommit = () => {
      const waiting = document.querySelector(".pellaro-waiting")?.textContent === SESSION_LOADING_TEXT;
      screens.push(waiting ? "waiting" : document.querySelector("input[type=email]") ? "sign-in" : "blank");
    };
    const view = (
      <MemoryRouter initialEntries={["/"]}>
        <Profiler id="routes" onRender={onCommit}>
          <AuthProvider adapter={adapter} api={okApi}>
            <AppProviderAfterFirstScreen>
              <AppRoutes />
            </AppProviderAfterFirstScreen>
          </AuthProvider>
        </Profiler>
      </MemoryRouter>
    );
    const mounted = render(view);
    await act(async () => {
      answer();
      await flush();
    });
    return { screens, read, view, mounted };
  }

  it.each([
    [true, "sign-in"],
    [false, "waiting"],
  ])(
    "answered before the first pass: %s; the first pass shows %s, and the shell is asked once",
    async (answered, first) => {
      const { screens, read } = await start(answered);
      expect(screens[0]).toBe(first);
      expect(screens.at(-1)).toBe("sign-in");
      expect(read).toHaveBeenCalledTimes(1);
    },
  );

  it("is taken once: a provider mounted later asks the shell again", async () => {
    const { read, view, mounted } = await start(true);
    mounted.unmount();
    render(view);
    await act(flush);
    expect(read).toHaveBeenCalledTimes(2);
    expect(document.querySelector("input[type=email]")).not.toBeNull();
  });
});

describe("start-up work in the application's own providers", () => {
  const START_WORK = ["update_shortcuts", "get_app_version", "set_app_icon_visibility", "set_always_on_top"];
  const startWork = (shell: FakeShell) => shell.commandNames().filter((name) => START_WORK.includes(name));

  it("waits for the sign-in page on a signed-out start, then sends the shortcuts first", async () => {
    const shell = shellWithDefaults("main");
    shell.on("set_window_height", null);
    let answerSessionRead: (value: null) => void = () => {};
    shell.on("plugin:keychain|get_item", () => new Promise((resolve) => (answerSessionRead = resolve)));
    render(
      <MemoryRouter initialEntries={["/"]}>
        <Providers>
          <AppRoutes />
        </Providers>
      </MemoryRouter>,
    );
    await flush();
    // the session is not known yet: nothing but the session read has gone to the shell
    expect(screen.getByRole("status").textContent).toBe(SESSION_LOADING_TEXT);
    expect(startWork(shell)).toEqual([]);
    await act(async () => answerSessionRead(null));
    await screen.findByRole("tab", { name: copy.auth.login.tab });
    await waitFor(() => expect(startWork(shell)).toEqual(expect.arrayContaining(START_WORK)));
    expect(startWork(shell)[0]).toBe("update_shortcuts");
  });

  it("starts a signed-in bar with its content's code still on its way, the shortcuts first", async () => {
    const shell = shellWithDefaults("main");
    render(
      <MemoryRouter initialEntries={["/"]}>
        <ThemeProvider>
          <AuthProvider adapter={fakeAdapter(session())} api={okApi}>
            <AppProviderAfterFirstScreen>
              <AppRoutes />
            </AppProviderAfterFirstScreen>
          </AuthProvider>
        </ThemeProvider>
      </MemoryRouter>,
    );
    await waitFor(() => expect(startWork(shell)).toEqual(expect.arrayContaining(START_WORK)));
    expect(startWork(shell)[0]).toBe("update_shortcuts");
  });
});

function withApp(): { state: () => AppState; shell: FakeShell } {
  const shell = shellWithDefaults();
  let latest: AppState | null = null;
  function Probe() {
    latest = useApp();
    return null;
  }
  render(
    <AppProvider>
      <Probe />
    </AppProvider>,
  );
  return { state: () => latest!, shell };
}

describe("AppProvider", () => {
  it("starts by sending the shortcuts, then applies settings and first-run autostart", async () => {
    const { shell } = withApp();
    await flush();
    const names = shell.commandNames();
    expect(names[0]).toBe("update_shortcuts");
    expect(shell.callsTo("update_shortcuts")[0].args.config).toMatchObject({
      bindings: { screenshot: { key: "ctrl+shift+s", enabled: true } },
    });
    expect(names).toContain("plugin:autostart|enable");
    expect(localStorage.getItem("autostart_initialized")).toBe("true");
    expect(localStorage.getItem("auto-configs-enabled")).toBe("true");
    expect(JSON.parse(localStorage.getItem("customizable")!).cursor.type).toBe("invisible");
    // Linux: the pointer stays the ordinary one whatever the setting
    expect(document.documentElement.style.getPropertyValue("--cursor-type")).toBe("default");
  });

  it("stealth mode on forces always-on-top, hides the icon and protects every window; off keeps on-top", async () => {
    const { state, shell } = withApp();
    await flush();
    shell.calls.length = 0;
    await act(() => state().setStealthModeEnabled(true));
    expect(state().customizable).toEqual({
      appIcon: { isVisible: false },
      alwaysOnTop: { isEnabled: true },
      autostart: { isEnabled: true },
      cursor: { type: "invisible" },
      stealthMode: { isEnabled: true },
    });
    expect(shell.callsTo("plugin:window|set_content_protected").map((c) => c.args)).toEqual([
      { label: "main", value: true },
      { label: "dashboard", value: true },
    ]);
    expect(shell.callsTo("set_always_on_top").at(-1)!.args).toEqual({ enabled: true });

    shell.calls.length = 0;
    await act(() => state().toggleAlwaysOnTop(false));
    expect(shell.callsTo("set_always_on_top")).toEqual([]);
    expect(state().customizable.alwaysOnTop.isEnabled).toBe(true);

    await act(() => state().setStealthModeEnabled(false));
    expect(state().customizable.alwaysOnTop.isEnabled).toBe(true);
    expect(state().customizable.cursor.type).toBe("default");
    const protection = shell.callsTo("plugin:window|set_content_protected");
    expect(protection.length).toBeGreaterThan(0);
    expect(protection.every((c) => c.args.value === false)).toBe(true);
  });

  it("rolls autostart back when the service fails", async () => {
    const { state, shell } = withApp();
    await flush();
    shell.fail("plugin:autostart|disable", "no autostart");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(() => state().toggleAutostart(false));
    expect(state().customizable.autostart.isEnabled).toBe(true);
    expect(JSON.parse(localStorage.getItem("customizable")!).autostart.isEnabled).toBe(true);
  });

  it("gives both windows the first-start screenshot configuration, and keeps one the user chose", async () => {
    const firstStart = { mode: "auto", autoPrompt: "Analyze the screenshot and provide insights", enabled: false };
    const bar = withApp();
    await flush();
    // the dashboard starts after the bar has marked the first start done
    const dashboard = withApp();
    await flush();
    expect(bar.state().screenshotConfiguration).toEqual(firstStart);
    expect(dashboard.state().screenshotConfiguration).toEqual(firstStart);
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual(firstStart);

    localStorage.clear();
    const chosen = { mode: "manual", autoPrompt: "Mine", enabled: true };
    localStorage.setItem("screenshot_config", JSON.stringify(chosen));
    const later = withApp();
    await flush();
    expect(later.state().screenshotConfiguration).toEqual(chosen);
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual(chosen);
  });

  it("reloads its state when another window changes a synced key", async () => {
    const { state } = withApp();
    await flush();
    localStorage.setItem("system_prompt", "From the dashboard");
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "system_prompt", newValue: "From the dashboard" }));
    });
    expect(state().systemPrompt).toBe("From the dashboard");
  });
});

describe("theme", () => {
  it.each([
    [0, "1", "none"],
    [10, "0.9", "blur(12px)"],
    [100, "0", "blur(12px)"],
  ])("transparency %s gives opacity %s and blur %s", (t, opacity, blur) =>
    expect(transparencyTokens(t)).toEqual({ opacity, backdropBlur: blur }),
  );

  it("follows transparency changed in another window", () => {
    render(<ThemeProvider>x</ThemeProvider>);
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: "transparency", newValue: "0" }));
    });
    expect(document.documentElement.style.getPropertyValue("--backdrop-blur")).toBe("none");
  });
});

describe("environment block", () => {
  it("lists every problem in one message", () => {
    expect(() =>
      validateClientEnv({ VITE_WEB_URL: "not a url", VITE_SUPABASE_URL: "http://x/", VITE_SUPABASE_ANON_KEY: "" }),
    ).toThrow(
      "Invalid environment for client:\n" +
        "  - VITE_WEB_URL: must be a valid absolute URL\n" +
        "  - VITE_API_BASE_URL: required but missing\n" +
        "  - VITE_SUPABASE_ANON_KEY: must not be empty",
    );
    expect(() => validateClientEnv(null)).toThrow("Invalid environment for client:\n  - <root>: required but missing");
  });

  it("removes one trailing slash from addresses", () => {
    const env = validateClientEnv({
      VITE_WEB_URL: "https://w.example/",
      VITE_API_BASE_URL: "http://127.0.0.1:8787",
      VITE_SUPABASE_URL: "http://127.0.0.1:8787/",
      VITE_SUPABASE_ANON_KEY: "k",
    });
    expect(env.VITE_WEB_URL).toBe("https://w.example");
    expect(env.VITE_SUPABASE_URL).toBe("http://127.0.0.1:8787");
  });
});

describe("wrapTextAtLength", () => {
  it.each([
    ["   ", 10, "   "],
    ["one two three four", 9, "one two\nthree\nfour"],
    ["ab abcdefghijkl cd", 5, "ab\nabcde\nfghij\nkl cd"],
    // widths below one character cut at every character; a width that is no number is the default
    ["ab cd", 0, "a\nb\nc\nd"],
    ["ab cd", -3, "a\nb\nc\nd"],
    ["one two three", NaN, "one two three"],
  ])("%j at %s", (text, width, out) => expect(wrapTextAtLength(text, width)).toBe(out));
});
