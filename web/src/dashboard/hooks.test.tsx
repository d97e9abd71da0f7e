// The dashboard's data hooks over the real stores: conversations on SQLite (the shell's
// migration files), the screenshot settings in local storage, the résumé over a scripted API.
import { act, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ContextApi, ResumeProfile } from "../api/context";
import { AppProvider } from "../app/AppProvider";
import { createConversation, getConversationById } from "../db/conversations";
import { resetDatabaseForTests } from "../db/database";
import { CONVERSATION_DELETED_KEY, CONVERSATION_SELECTED_KEY } from "../settings/storage";
import { installFakeShell } from "../shell/fake";
import { flush } from "../test/helpers";
import { attachSqlite } from "../test/sqliteShell";
import { useHistory } from "./useHistory";
import { useResumeProfile } from "./useResumeProfile";
import { useSettings } from "./useSettings";

const conv = (id: string, t: number) => ({
  id,
  title: `Title ${id}`,
  createdAt: t,
  updatedAt: t,
  messages: [{ id: `${id}_m`, role: "user" as const, content: "q", timestamp: t }],
});

describe("useHistory", () => {
  beforeEach(() => {
    resetDatabaseForTests();
    attachSqlite(installFakeShell());
  });

  it("lists the stored conversations, deletes one with its event, and hands one to the overlay", async () => {
    await createConversation(conv("a", 100));
    await createConversation(conv("b", 200));
    const { result } = renderHook(() => useHistory());
    await act(flush);
    expect(result.current.conversations.map((c) => c.id)).toEqual(["b", "a"]);

    const deleted: string[] = [];
    window.addEventListener("conversationDeleted", (e) => deleted.push((e as CustomEvent<string>).detail));
    act(() => result.current.handleDeleteConfirm("b"));
    await act(() => result.current.confirmDelete());
    expect(result.current.conversations.map((c) => c.id)).toEqual(["a"]);
    expect(await getConversationById("b")).toBeNull();
    expect(deleted).toEqual(["b"]);
    // the other windows (the bar) hear of it through the shared storage
    expect(JSON.parse(localStorage.getItem(CONVERSATION_DELETED_KEY)!)).toMatchObject({ id: "b" });

    act(() => result.current.handleAttachToOverlay("a"));
    expect(JSON.parse(localStorage.getItem(CONVERSATION_SELECTED_KEY)!)).toMatchObject({ id: "a" });
    expect(result.current.isAttached).toBe(true);
  });
});

describe("useSettings", () => {
  it("stores each screenshot setting it changes", async () => {
    installFakeShell();
    for (const level of ["error", "debug", "warn"] as const) vi.spyOn(console, level).mockImplementation(() => {});
    const wrapper = ({ children }: { children: ReactNode }) => <AppProvider>{children}</AppProvider>;
    const { result } = renderHook(() => useSettings(), { wrapper });
    await act(flush);
    // not the defaults (manual, enabled): a handler ignoring its value would store those
    act(() => result.current.handleScreenshotModeChange("auto"));
    act(() => result.current.handleScreenshotPromptChange("Explain this"));
    act(() => result.current.handleScreenshotEnabledChange(false));
    expect(JSON.parse(localStorage.getItem("screenshot_config")!)).toEqual({
      mode: "auto",
      autoPrompt: "Explain this",
      enabled: false,
    });
    expect(result.current.screenshotConfiguration).toMatchObject({ mode: "auto", enabled: false });
  });
});

describe("useResumeProfile", () => {
  const profile = { resumeProfileId: "r1", isActive: true, processingStatus: "compacted" } as ResumeProfile;
  const api = (overrides: Partial<ContextApi> = {}) =>
    ({
      loadResume: vi.fn(async () => profile),
      uploadResume: vi.fn(async () => profile),
      ...overrides,
    }) as unknown as ContextApi;

  it("loads once and refuses a file of the wrong type without calling the service", async () => {
    const backend = api();
    const { result } = renderHook(() => useResumeProfile(backend));
    await act(flush);
    expect(backend.loadResume).toHaveBeenCalledTimes(1);
    expect(result.current.hasActiveResume).toBe(true);
    await act(async () => {
      await expect(result.current.uploadResume(new File(["x"], "cv.rtf"))).rejects.toThrow("Unsupported file type");
    });
    expect(backend.uploadResume).not.toHaveBeenCalled();
    expect(result.current.error).toMatch(/^Unsupported file type/);
  });

  it("shows a failed load as its error text", async () => {
    const backend = api({ loadResume: vi.fn(async () => Promise.reject(new Error("Backend unavailable"))) });
    const { result } = renderHook(() => useResumeProfile(backend));
    await act(flush);
    expect(result.current.error).toBe("Backend unavailable");
    expect(result.current.profile).toBeNull();
  });
});
