import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEYS } from "../settings/storage";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { Sidebar } from "./Sidebar";
import { supportLinks, validateSupportLinks } from "../lib/env";
import { bugReportUrl } from "./useMenuItems";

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

  it("quits through exit_app and sends support mail and bug reports to the configured addresses", async () => {
    renderAt("/context");
    fireEvent.click(screen.getByText("Quit"));
    fireEvent.click(screen.getByText("Support"));
    fireEvent.click(screen.getByText("Report Bug"));
    await waitFor(() => expect(shell.calls.filter((c) => c.cmd === "plugin:opener|open_url")).toHaveLength(2));
    expect(shell.calls.filter((c) => c.cmd !== "get_app_version")).toEqual([
      { cmd: "exit_app", args: {} },
      { cmd: "plugin:opener|open_url", args: { url: `mailto:${supportLinks.supportEmail}` } },
      {
        cmd: "plugin:opener|open_url",
        args: { url: `${supportLinks.issueTrackerUrl}/new?template=bug-report.yml` },
      },
    ]);
  });

  it("says what to do instead when no program opens the support mail or the bug-report page", async () => {
    shell.fail("plugin:opener|open_url", "no program could open `mailto:...` (xdg-open ended with status 3)");
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderAt("/context");
    fireEvent.click(screen.getByText("Support"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      `No mail program is set up to open the support link. Write to ${supportLinks.supportEmail}`,
    );
    fireEvent.click(screen.getByText("Report Bug"));
    await waitFor(() =>
      expect(screen.getByRole("alert")).toHaveTextContent(`Open ${supportLinks.issueTrackerUrl}/new?template`),
    );
    shell.on("plugin:opener|open_url", null);
    fireEvent.click(screen.getByText("Support"));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await screen.findByText("v0.1.10");
  });

  it("builds the bug-report page from the tracker address and refuses bad settings", () => {
    expect(bugReportUrl("https://tracker.example/team/app/issues/")).toBe(
      "https://tracker.example/team/app/issues/new?template=bug-report.yml",
    );
    expect(() =>
      validateSupportLinks({ VITE_SUPPORT_EMAIL: "nobody", VITE_ISSUE_TRACKER_URL: "javascript:x" }),
    ).toThrow(
      "Invalid environment for links:\n" +
        "  - VITE_SUPPORT_EMAIL: must be a mail address\n" +
        "  - VITE_ISSUE_TRACKER_URL: must be a valid http(s) URL",
    );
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
