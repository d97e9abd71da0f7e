import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import type { DesktopApiClient } from "../api/client";
import { copy } from "../copy/copy";
import { fakeAdapter, flush, session } from "../test/helpers";
import { Auth } from "./AuthPage";
import { AuthProvider } from "./AuthStateProvider";
import { RequireAuth } from "./gates";

const ok = (data: unknown) => ({ data: { data }, error: null, status: 200 });
const api = {
  auth: { getMe: async () => ok({ name: "Ada" }) },
  users: { getProfile: async () => ok({}) },
} as unknown as DesktopApiClient;

function renderSignIn(adapter = fakeAdapter(null), backend = api) {
  render(
    <MemoryRouter initialEntries={[{ pathname: "/auth", state: { from: "/conversations" } }]}>
      <AuthProvider adapter={adapter} api={backend}>
        <Routes>
          <Route path="/auth" element={<Auth />} />
          <Route
            path="/conversations"
            element={
              <RequireAuth>
                <p>conversations page</p>
              </RequireAuth>
            }
          />
        </Routes>
      </AuthProvider>
    </MemoryRouter>,
  );
  return adapter;
}

const fill = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const submit = async () => {
  await act(async () => {
    fireEvent.click(screen.getByRole("button", { name: copy.auth.login.submitIdle }));
    await flush();
  });
};

/** A sign-in attempt that the service refuses. */
async function refusedSignIn() {
  const adapter = renderSignIn();
  adapter.loginWithPassword = async () => {
    throw new Error("Invalid email or password");
  };
  await act(flush);
  fill(copy.auth.login.emailPlaceholder, "a@b.co");
  fill(copy.auth.login.passwordPlaceholder, "password1");
  await submit();
}

describe("sign-in page", () => {
  it.each([
    ["no e-mail", "", "password1", "Invalid email address"],
    ["a malformed e-mail", "not-an-address", "password1", "Invalid email address"],
    ["a short password", "a@b.co", "short", "Password must be at least 8 characters"],
  ])("refuses %s before calling the service", async (_name, email, password, message) => {
    const adapter = renderSignIn();
    const login = vi.spyOn(adapter, "loginWithPassword");
    await act(flush);
    fill(copy.auth.login.emailPlaceholder, email);
    fill(copy.auth.login.passwordPlaceholder, password);
    await submit();
    expect(login).not.toHaveBeenCalled();
    expect(document.body.textContent).toContain(message);
  });

  it("shows the service's refusal and stays on the page", async () => {
    await refusedSignIn();
    expect(screen.getByRole("alert").textContent).toContain("Invalid email or password");
    expect(screen.queryByText("conversations page")).toBeNull();
  });

  it("signs in and goes on to the page the user came from", async () => {
    const adapter = renderSignIn();
    const login = vi.fn(async () => session());
    adapter.loginWithPassword = login;
    await act(flush);
    fill(copy.auth.login.emailPlaceholder, "a@b.co");
    fill(copy.auth.login.passwordPlaceholder, "password1");
    await submit();
    expect(login).toHaveBeenCalledWith("a@b.co", "password1");
    expect(screen.getByText("conversations page")).toBeTruthy();
  });
});

describe("create-account tab", () => {
  const r = copy.auth.register;
  async function createAccount() {
    await act(flush);
    fireEvent.click(screen.getByRole("tab", { name: r.tab }));
    expect(screen.getByRole("tab", { name: r.tab }).getAttribute("aria-selected")).toBe("true");
    fill(r.namePlaceholder, "Ada");
    fill(r.emailPlaceholder, "a@b.co");
    fill(r.passwordPlaceholder, "password1");
    fill(copy.auth.fields.confirmPasswordLabel, "password1");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: r.submitIdle }));
      await flush();
    });
  }

  it("sends the form and shows the confirmation notice while the account awaits its e-mail", async () => {
    const adapter = renderSignIn();
    const register = vi.fn(async () => ({ kind: "pending_email_confirmation" as const, email: "a@b.co" }));
    adapter.registerUser = register;
    const login = vi.spyOn(adapter, "loginWithPassword");
    await createAccount();
    expect(register).toHaveBeenCalledWith("Ada", "a@b.co", "password1", "password1");
    expect(login).not.toHaveBeenCalled();
    expect(screen.getByText(r.pendingSuccess)).toBeTruthy();
    expect(screen.queryByText("conversations page")).toBeNull();
  });

  it("goes on to the page the user came from when the new account is signed in at once", async () => {
    const adapter = renderSignIn();
    adapter.registerUser = async () => ({ kind: "signed_in", session: session() });
    await createAccount();
    expect(screen.getByText("conversations page")).toBeTruthy();
    expect(screen.queryByText(r.pendingSuccess)).toBeNull();
  });
});

describe("sign-in states", () => {
  const r = copy.auth.register;
  const tab = (name: string) => act(() => fireEvent.click(screen.getByRole("tab", { name })));

  it("tells a user whose stored session was refused to sign in, as a notice of the sign-in form only", async () => {
    // a restart: the stored session is there, the backend no longer accepts it
    const refused = { data: null, error: { message: "unauthorized" }, status: 401 };
    const backend = {
      auth: { getMe: async () => refused },
      users: { getProfile: async () => refused },
    } as unknown as DesktopApiClient;
    renderSignIn(fakeAdapter(session()), backend);
    await act(flush);
    await act(flush);
    expect(screen.getByRole("status").textContent).toBe(copy.auth.errors.requireSignIn);
    expect(screen.queryByRole("alert")).toBeNull();
    await tab(r.tab);
    expect(document.body.textContent).not.toContain(copy.auth.errors.requireSignIn);
  });

  it("leaves a failed sign-in's error behind when the user switches forms", async () => {
    await refusedSignIn();
    expect(screen.getByRole("alert").textContent).toContain("Invalid email or password");
    await tab(r.tab);
    expect(screen.queryByRole("alert")).toBeNull();
    await tab(copy.auth.login.tab);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("heads each form with its own title and labels the confirm field visibly", async () => {
    renderSignIn();
    await act(flush);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(copy.auth.page.heading);
    await tab(r.tab);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(r.heading);
    const confirm = screen.getByLabelText(copy.auth.fields.confirmPasswordLabel) as HTMLInputElement;
    expect(screen.getByText(copy.auth.fields.confirmPasswordLabel).tagName).toBe("LABEL");
    expect(confirm.placeholder).toBe(r.confirmPasswordPlaceholder);
    expect(confirm.value).toBe("");
  });
});
