import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { getShortcutsConfig } from "../../settings/shortcuts";
import { installFakeShell } from "../../shell/fake";
import { ShortcutManager } from "./ShortcutManager";

const row = (name: string) => screen.getByText(name).closest("li") as HTMLElement;
const press = (key: string, mods: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key, ...mods });

describe("shortcut list", () => {
  it("lists the seven defaults, refuses a key in use and applies a free one", async () => {
    const shell = installFakeShell("dashboard");
    shell.on("validate_shortcut_key", true).on("update_shortcuts", null);
    render(<ShortcutManager />);
    expect(screen.getByText("7 shortcuts configured")).toBeInTheDocument();
    expect(within(row("Move Window")).getByText("Ctrl + (← ↑ ↓ →)")).toBeInTheDocument();

    fireEvent.click(within(row("Screenshot")).getByText("Change"));
    press("D", { ctrlKey: true, shiftKey: true });
    fireEvent.click(screen.getByTitle("Save shortcut"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      'Shortcut "ctrl+shift+d" is already used by: Toggle Dashboard',
    );
    expect(screen.getByTitle("Save shortcut")).toBeInTheDocument(); // the recorder stays open

    press("ArrowUp", { ctrlKey: true });
    fireEvent.click(screen.getByTitle("Save shortcut"));
    await waitFor(() => expect(screen.queryByTitle("Save shortcut")).toBeNull());
    expect(screen.queryByRole("alert")).toBeNull();
    expect(getShortcutsConfig().bindings.screenshot).toEqual({ action: "screenshot", key: "ctrl+up", enabled: true });
    const [call] = shell.callsTo("update_shortcuts");
    expect((call.args.config as { bindings: Record<string, { key: string }> }).bindings.screenshot.key).toBe("ctrl+up");
  });

  it("shows the shell's registration failure after a switch is turned off", async () => {
    const shell = installFakeShell("dashboard");
    shell.fail("update_shortcuts", "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken");
    render(<ShortcutManager />);
    fireEvent.click(within(row("Listen Mode")).getByRole("switch"));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Failed to apply shortcuts: Some shortcuts could not be registered: screenshot (ctrl+shift+s) - taken",
    );
    expect(getShortcutsConfig().bindings.system_audio.enabled).toBe(false);
  });
});
