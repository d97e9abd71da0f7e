import { describe, expect, it } from "vitest";
import { copy } from "./copy";

function leaves(node: unknown, prefix = ""): string[] {
  if (typeof node === "string" || typeof node === "function") return [prefix];
  return Object.entries(node as Record<string, unknown>).flatMap(([k, v]) => leaves(v, prefix ? `${prefix}.${k}` : k));
}

const get = (path: string) => path.split(".").reduce<unknown>((n, k) => (n as Record<string, unknown>)?.[k], copy);

describe("copy table", () => {
  const all = leaves(copy);

  it("holds every listed key as a text or function leaf", () => {
    const sample = [
      "common.states.loadingEllipsis",
      "auth.errors.requireSignIn",
      "auth.login.submitPending",
      "auth.register.pendingSuccess",
      "navigation.footer.quit",
      "app.completion.dragToResize",
      "app.speech.settings.resetToDefaults",
      "settings.components.answerPipeline.deepOnly.description",
      "responses.languages.filipino",
      "context.onboarding.items.overlay.cta",
      "shortcuts.actions.screenshot.description",
      "references.dialog.categories.custom",
      "answerStyles.presets.defaultCard.description",
      "errors.screenRecordingPermission",
    ];
    for (const key of sample) expect(all, key).toContain(key);
    expect(all.every((k) => ["string", "function"].includes(typeof get(k)))).toBe(true);
  });

  it.each([
    ["common.states.loadingEllipsis", "Loading…"],
    ["navigation.primary.context", "Prompt + Knowledge"],
    ["layouts.error.compactMessage", "Oops! Something went wrong. Click reload to try again."],
    ["auth.register.confirmPasswordPlaceholder", "••••••••"],
    ["auth.page.heading", "Sign in to Pellaro"],
  ])("%s reads %j", (key, text) => expect(get(key)).toBe(text));

  it.each([
    [copy.shortcuts.manager.configuredCount(0), "0 shortcuts configured"],
    [copy.shortcuts.manager.configuredCount(1), "1 shortcut configured"],
    [copy.shortcuts.manager.configuredCount(2), "2 shortcuts configured"],
    [copy.references.list.repairedFiles(1), "Repaired 1 reference file on this check."],
    [copy.references.list.repairedFiles(3), "Repaired 3 reference files on this check."],
    [copy.references.list.onDiskCount(1), "On disk: 1 file"],
    [copy.shortcuts.manager.conflict("cmd+k", "Screenshot"), 'Shortcut "cmd+k" is already used by: Screenshot'],
    [
      copy.context.deleteDialog.description("Plan"),
      "Are you sure you want to delete “Plan”? This action cannot be undone.",
    ],
    [copy.chats.screenshot.title("Screenshot", "auto", 2), "Screenshot mode (auto) - 2 files attached"],
    [copy.app.speech.permission.requestingDescription(3), "Enable Pellaro in System Settings (3/20)"],
  ])("function leaf builds %j", (built, text) => expect(built).toBe(text));
});
