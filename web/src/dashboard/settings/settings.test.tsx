// The settings pages over the real application state (local storage, the in-memory shell).
import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppProvider } from "../../app/AppProvider";
import { ThemeProvider } from "../../app/ThemeProvider";
import { copy } from "../../copy/copy";
import type { AuthState } from "../../auth/AuthStateProvider";
import { DEFAULT_CUSTOMIZABLE_STATE, setCustomizableState } from "../../settings/customizable";
import { STORAGE_KEYS } from "../../settings/storage";
import { appendStreamingDiagnostic } from "../../voice/streamingDiagnostics";
import { StreamingSttSettings } from "./StreamingSttSettings";
import { installFakeShell } from "../../shell/fake";
import { flush } from "../../test/helpers";
import { SettingsAccount } from "./AccountPage";
import { listMicrophones, type DeviceOption } from "./audioDevices";
import { AudioSelection } from "./AudioSelection";
import { SettingsGeneral } from "./GeneralPage";
import { SettingsInteraction } from "./InteractionPage";
import { OverlayPage } from "./OverlayPage";
import { ScreenshotConfigs } from "./ScreenshotConfigs";

// Pointer flows through Radix portals are slow when the machine is busy.
vi.setConfig({ testTimeout: 20_000 });

const auth = vi.hoisted(() => ({ current: null as unknown as AuthState }));
vi.mock("../../auth/AuthStateProvider", () => ({ useAuth: () => auth.current }));
vi.mock("../../auth/token", () => ({ getCurrentAccessToken: async () => "tok-1" }));

const wrap = (ui: ReactNode) =>
  render(
    <MemoryRouter>
      <ThemeProvider>
        <AppProvider>{ui}</AppProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );

beforeEach(() => {
  installFakeShell();
  for (const level of ["error", "debug", "warn", "info"] as const)
    vi.spyOn(console, level).mockImplementation(() => {});
});

const mic = (id: string, is_default = false): DeviceOption => ({ id, name: `Mic ${id}`, is_default });

describe("audio devices", () => {
  it("replaces a stored microphone that is gone by the default one and stores it", async () => {
    localStorage.setItem(
      STORAGE_KEYS.SELECTED_AUDIO_DEVICES,
      JSON.stringify({ input: { id: "gone", name: "Old USB" }, output: { id: "spk", name: "Speakers" } }),
    );
    wrap(
      <AudioSelection
        loadInputs={async () => [mic("a"), mic("b", true)]}
        loadOutputs={async () => [{ id: "spk", name: "Speakers", is_default: true }]}
      />,
    );
    await act(flush);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.SELECTED_AUDIO_DEVICES)!)).toEqual({
      input: { id: "b", name: "Mic b" },
      output: { id: "spk", name: "Speakers" },
    });
    expect(screen.getByTestId("input-device")).toHaveTextContent("Mic b (Default)");
  });

  it("lists the web view's microphones after permission, without monitor sources", async () => {
    const info = (deviceId: string, label: string, groupId = deviceId, kind = "audioinput") =>
      ({ deviceId, label, groupId, kind }) as MediaDeviceInfo;
    let granted = false;
    const media = {
      enumerateDevices: vi.fn(async () =>
        granted
          ? [
              info("default", "Default", "g2"),
              info("m1", "Built-in Mic", "g1"),
              info("m2", "Headset Mic", "g2"),
              info("mon", "Monitor of Built-in Audio"),
              info("o1", "Speakers", "g1", "audiooutput"),
            ]
          : [info("m1", ""), info("m2", "")],
      ),
      getUserMedia: vi.fn(async () => {
        granted = true;
        return { getTracks: () => [{ stop: vi.fn() }] } as unknown as MediaStream;
      }),
    };
    expect(await listMicrophones(media)).toEqual([
      { id: "m1", name: "Built-in Mic", is_default: false },
      { id: "m2", name: "Headset Mic", is_default: true },
    ]);
  });
});

describe("account page", () => {
  it("sends a name of blanks as no display name and empties the field", async () => {
    const refresh = vi.fn(async () => {});
    auth.current = {
      profile: { display_name: "Ada", email: "ada@example.com" },
      identity: { name: "Ada L", email: "ada@example.com" },
      isRefreshing: false,
      error: null,
      refresh,
      signOut: vi.fn(),
    } as unknown as AuthState;
    const fetchMock = vi.spyOn(globalThis, "fetch").mockResolvedValue(
      new Response(JSON.stringify({ data: { display_name: null } }), {
        status: 200,
        headers: { "content-type": "application/json" },
      }),
    );
    wrap(<SettingsAccount />);
    const field = screen.getByPlaceholderText("Enter your display name");
    await userEvent.clear(field);
    await userEvent.type(field, "   ");
    await userEvent.click(screen.getByRole("button", { name: "Save Profile" }));
    await act(flush);
    const [url, init] = fetchMock.mock.calls[0] as [string, RequestInit];
    expect(url).toMatch(/\/users\/me$/);
    expect(init.method).toBe("PATCH");
    expect(JSON.parse(String(init.body))).toEqual({ display_name: null });
    expect((init.headers as Record<string, string>).authorization).toBe("Bearer tok-1");
    expect(field).toHaveValue("");
    expect(screen.getByRole("status")).toHaveTextContent("Display name updated.");
    expect(refresh).toHaveBeenCalled();
  });
});

describe("stealth mode", () => {
  it("makes always on top, the icon switch and the cursor selector inert, and never claims capture hiding", async () => {
    setCustomizableState({ ...structuredClone(DEFAULT_CUSTOMIZABLE_STATE), stealthMode: { isEnabled: true } });
    const { unmount } = wrap(<SettingsGeneral />);
    await act(flush);
    expect(screen.getByRole("switch", { name: "Keep Overlay Above Other Apps" })).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Toggle app icon visibility" })).toBeDisabled();
    expect(screen.getByRole("switch", { name: "Toggle stealth mode" })).toBeEnabled();
    expect(screen.getByTestId("capture-hiding")).toHaveTextContent("Not supported on Linux");
    expect(document.body.textContent).not.toMatch(/hidden from view/i);
    unmount();

    wrap(<SettingsInteraction audio={{ loadInputs: async () => [], loadOutputs: async () => [] }} />);
    await act(flush);
    expect(screen.getByRole("combobox", { name: "Cursor" })).toBeDisabled();
  });
});

describe("screenshot settings", () => {
  it("shows the auto prompt only in Auto Mode, storing each change", async () => {
    wrap(<ScreenshotConfigs />);
    await act(flush);
    const prompt = () => screen.queryByPlaceholderText("Enter prompt for automatic screenshot analysis...");
    const pick = async (option: string) => {
      await userEvent.click(screen.getByRole("combobox", { name: "Processing Mode" }));
      await userEvent.click(await screen.findByRole("option", { name: option }));
    };
    await pick("Manual Mode");
    expect(prompt()).toBeNull();
    expect(JSON.parse(localStorage.getItem("screenshot_config")!).mode).toBe("manual");
    await pick("Auto Mode");
    expect(prompt()).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem("screenshot_config")!).mode).toBe("auto");
  });

  it.each([
    ["dashboard", false],
    ["main", true],
  ])("in the %s window, the Live Overlay page offers Open Dashboard: %s", async (label, offered) => {
    const shell = installFakeShell(label);
    wrap(<OverlayPage />);
    await act(flush);
    const button = screen.queryByRole("button", { name: copy.common.actions.openDashboard });
    expect(!!button).toBe(offered);
    if (button) {
      await act(async () => fireEvent.click(button));
      expect(shell.callsTo("open_dashboard")).toHaveLength(1);
    } else {
      expect(screen.getByText(copy.overlay.floating.dashboardDescription)).toBeInTheDocument();
    }
  });

  it("the overlay tile names selection mode rather than calling it disabled", async () => {
    localStorage.setItem("screenshot_config", JSON.stringify({ enabled: false, mode: "manual", autoPrompt: "" }));
    wrap(<OverlayPage />);
    await act(flush);
    expect(screen.getByTestId("capture-mode")).toHaveTextContent("Selection (manual)");
  });
});

describe("live transcription session details", () => {
  it("are folded away as troubleshooting and shown without session ids or service addresses", async () => {
    localStorage.clear();
    appendStreamingDiagnostic("info", "Stream started (vad) for session 7f3c2a9e-11aa-4b2c");
    appendStreamingDiagnostic("info", "Stream ready for audio frames (7f3c2a9e-11aa-4b2c)");
    appendStreamingDiagnostic("error", "connect: wss://10.0.0.7:8443/v1/stt?token=abc refused");
    render(<StreamingSttSettings />);
    expect(screen.queryByText("Session Details")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Troubleshoot live transcription" }));
    const lines = Array.from(screen.getByTestId("stt-diagnostics").querySelectorAll("li")).map((li) =>
      li.textContent!.replace(/ · [^·]+ · /, " · "),
    );
    expect(lines).toEqual([
      "error · connect: the transcription service refused",
      "info · Stream ready for audio frames",
      "info · Stream started (vad)",
    ]);
    await userEvent.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("No session details yet.")).toBeInTheDocument();
  });
});
