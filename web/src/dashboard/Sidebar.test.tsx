import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it } from "vitest";
import { STORAGE_KEYS } from "../settings/storage";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { Sidebar } from "./Sidebar";
import { BUG_REPORT_URL } from "./useMenuItems";

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  shell = installFakeShell("dashboard").on("get_app_version", "0.1.10").on("exit_app", null);
  shell.on("plugin:opener|open_url", null);
});

const renderAt = (path: string) =>
  render(
    <MemoryRouter initialEntries={[path]}>
      <Sidebar />
    </MemoryRouter>,
  );
const active = () => Array.from(document.querySelectorAll('[aria-current="page"]')).map((e) => e.textContent?.trim());

describe("Sidebar", () => {
  it.each([
    ["/context", ["Prompt + Knowledge"]],
    ["/conversations", ["Conversations"]],
    ["/conversations/conv_1_abc", ["Conversations"]],
    ["/conversationsX", []],
    ["/overlay", ["Live Overlay"]],
    ["/settings/general", ["App Settings", "General"]],
    ["/settings/account", ["App Settings", "Account"]],
  ])("on %s the active items are %j", async (path, expected) => {
    renderAt(path);
    expect(active()).toEqual(expected);
    await screen.findByText("v0.1.10");
  });

  it("quits through exit_app and reports bugs at the tracker through the opener", async () => {
    renderAt("/context");
    fireEvent.click(screen.getByText("Quit"));
    fireEvent.click(screen.getByText("Report Bug"));
    await waitFor(() => expect(shell.calls.map((c) => c.cmd)).toContain("plugin:opener|open_url"));
    expect(shell.calls.filter((c) => c.cmd !== "get_app_version")).toEqual([
      { cmd: "exit_app", args: {} },
      { cmd: "plugin:opener|open_url", args: { url: BUG_REPORT_URL } },
    ]);
    expect(BUG_REPORT_URL).toMatch(/^https:\/\/.+\/issues\/new\?template=bug-report\.yml$/);
  });

  it("drops Get started when another window completes the onboarding", async () => {
    renderAt("/context");
    expect(screen.getByText("Get started")).toBeInTheDocument();
    localStorage.setItem(STORAGE_KEYS.ONBOARDING_DISMISSED, "true");
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: STORAGE_KEYS.ONBOARDING_DISMISSED, newValue: "true" }));
    });
    expect(screen.queryByText("Get started")).toBeNull();
    await screen.findByText("v0.1.10");
  });
});
