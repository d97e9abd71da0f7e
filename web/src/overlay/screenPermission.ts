// The macOS screen-recording permission; other systems need none for a screen capture.
import { getPlatform } from "../settings/shortcuts";
import { invoke } from "../shell/bridge";

const RECHECK_DELAY_MS = 2000;

async function hasPermission(): Promise<boolean> {
  return Boolean(await invoke("plugin:macos-permissions|check_screen_recording_permission"));
}

/** True when a capture may go ahead; asks once and checks again after a pause on macOS. */
export async function ensureScreenRecordingPermission(delayMs = RECHECK_DELAY_MS): Promise<boolean> {
  if (getPlatform() !== "macos") return true;
  if (await hasPermission()) return true;
  await invoke("plugin:macos-permissions|request_screen_recording_permission");
  await new Promise((resolve) => setTimeout(resolve, delayMs));
  return hasPermission();
}
