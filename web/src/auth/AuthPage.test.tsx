import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { describe, expect, it, vi } from "vitest";
import type { DesktopApiClient } from "../api/client";
import { copy } from "../copy/copy";
import { fakeAdapter, flush, session } from "../test/helpers";
import { Auth } from "./AuthPage";
import { AuthProvider } from "./AuthStateProvider";

const ok = (data: unknown) => ({ data: { data }, error: null, status: 200 });
const api = {
  auth: { getMe: async () => ok({ name: "Ada" }) },
  users: { getProfile: async () => ok({}) },
} as unknown as DesktopApiClient;

function renderSignIn(adapter = fakeAdapter(null)) {
  render(
    <MemoryRouter initialEntries={[{ pathname: "/auth", state: { from: "/conversations" } }]}>
      <AuthProvider adapter={adapter} api={api}>
        <Routes>
          <Route path="/auth" element={<Auth />} />
          <Route path="/conversations" element={<p>conversations page</p>} />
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
    const adapter = renderSignIn();
    adapter.loginWithPassword = async () => {
      throw new Error("Invalid email or password");
    };
    await act(flush);
    fill(copy.auth.login.emailPlaceholder, "a@b.co");
    fill(copy.auth.login.passwordPlaceholder, "password1");
    await submit();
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
