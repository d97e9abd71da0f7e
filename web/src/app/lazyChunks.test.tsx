// The bar, the hosted sign-in client, the dashboard and the selection overlay load as chunks
// of their own; a chunk that does not arrive (a broken install, a failed read) must leave a
// page the user can act on, never a blank window.
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DesktopApiClient } from "../api/client";
import { installFakeShell } from "../shell/fake";
import { fakeAdapter, session } from "../test/helpers";

const okApi = {
  auth: { getMe: async () => ({ data: { data: { name: "Ada" } }, error: null, status: 200 }) },
  users: { getProfile: async () => ({ data: null, error: { status: 404, value: null }, status: 404 }) },
} as unknown as DesktopApiClient;

const failedLoad = () => {
  throw new TypeError("Importing a module script failed.");
};

afterEach(() => {
  vi.doUnmock("../dashboard/DashboardLayout");
  vi.doUnmock("../dashboard/settings/GeneralPage");
  vi.doUnmock("../capture/SelectionOverlay");
  vi.doUnmock("../overlay/App");
  vi.doUnmock("../auth/hostedClient");
  vi.resetModules();
});

/** `signedIn: false`: the page's own sign-in adapter over an empty secret store. */
async function renderRoutes(label: string, path: string, { signedIn = true } = {}) {
  const shell = installFakeShell(label);
  for (const cmd of ["update_shortcuts", "set_app_icon_visibility", "set_always_on_top", "plugin:autostart|enable"]) {
    shell.on(cmd, null);
  }
  shell.on("get_app_version", "0.1.10");
  shell.on("plugin:window|get_all_windows", ["main", "dashboard"]);
  shell.on("set_window_height", null);
  shell.on("plugin:keychain|get_item", null);
  // imported after the mocks, so the routes see them; the providers come from the same
  // module graph as the gates that read them
  const { MemoryRouter } = await import("react-router-dom");
  const { AuthProvider } = await import("../auth/AuthStateProvider");
  const { AppProvider } = await import("./AppProvider");
  const { ThemeProvider } = await import("./ThemeProvider");
  const { AppRoutes } = await import("./AppRoutes");
  render(
    <MemoryRouter initialEntries={[path]}>
      <ThemeProvider>
        <AuthProvider adapter={signedIn ? fakeAdapter(session()) : undefined} api={okApi}>
          <AppProvider>
            <AppRoutes />
          </AppProvider>
        </AuthProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );
}

describe("a chunk that fails to load", () => {
  vi.spyOn(console, "error").mockImplementation(() => undefined);

  it.each([
    ["the dashboard layout", "../dashboard/DashboardLayout"],
    ["a dashboard page", "../dashboard/settings/GeneralPage"],
  ])(
    "%s: the error page with Reload, not a blank window",
    async (_what, module) => {
      vi.resetModules();
      vi.doMock(module, failedLoad);
      await renderRoutes("dashboard", "/settings/general");
      expect(await screen.findByRole("button", { name: "Reload" }, { timeout: 10_000 })).toBeTruthy();
      expect(
        screen.getByText("Something went wrong. We're having trouble loading the page you requested."),
      ).toBeTruthy();
      expect(screen.getByRole("button", { name: "Go Home" })).toBeTruthy();
    },
    20_000,
  );

  it("the selection overlay: the error page with Reload", async () => {
    vi.resetModules();
    vi.doMock("../capture/SelectionOverlay", failedLoad);
    installFakeShell("capture-overlay-0");
    const { rootElementFor } = await import("./start");
    render(<>{rootElementFor("capture-overlay-0")}</>);
    expect(await screen.findByRole("button", { name: "Reload" }, { timeout: 10_000 })).toBeTruthy();
    expect(document.querySelector("[data-monitor-index]")).toBeNull();
  }, 20_000);

  it("the bar: the compact error with Reload in the bar's window", async () => {
    vi.resetModules();
    vi.doMock("../overlay/App", failedLoad);
    await renderRoutes("main", "/");
    expect(await screen.findByRole("button", { name: "Reload" }, { timeout: 10_000 })).toBeTruthy();
    expect(screen.getByText("Oops! Something went wrong. Click reload to try again.")).toBeTruthy();
  }, 20_000);

  it("the bar that loads renders inside its route", async () => {
    vi.resetModules();
    await renderRoutes("main", "/");
    expect(await screen.findByRole("button", { name: "Open Dashboard" }, { timeout: 10_000 })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Reload" })).toBeNull();
  }, 20_000);

  it("the hosted sign-in client: the sign-in page shows, and signing in says it failed", async () => {
    vi.resetModules();
    vi.doMock("../auth/hostedClient", failedLoad);
    await renderRoutes("main", "/", { signedIn: false });
    fireEvent.change(await screen.findByLabelText("Email", {}, { timeout: 10_000 }), {
      target: { value: "ada@example.com" },
    });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "password1" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign In" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "The sign-in service could not be loaded. Reload the window and try again.",
    );
    expect(screen.getByLabelText("Email")).toBeTruthy();
  }, 20_000);

  it("a dashboard page that loads renders inside the layout", async () => {
    vi.resetModules();
    await renderRoutes("dashboard", "/settings/general");
    await waitFor(() => expect(document.querySelector(".pellaro-dashboard")).not.toBeNull(), { timeout: 10_000 });
    expect(screen.queryByRole("button", { name: "Reload" })).toBeNull();
  }, 20_000);
});
