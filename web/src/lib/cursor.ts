import { getPlatform } from "../settings/shortcuts";
import type { CursorType } from "../settings/customizable";
import { getCurrentWindowLabel } from "../shell/bridge";

/** The value of --cursor-type for a cursor setting in this window. */
export function resolveCursorValue(type: CursorType | string): string {
  try {
    if (getPlatform() === "linux" || getCurrentWindowLabel() === "dashboard") return "default";
    return type === "invisible" ? "none" : type;
  } catch {
    return "default";
  }
}

export function applyCursorType(type: CursorType | string): void {
  try {
    document.documentElement.style.setProperty("--cursor-type", resolveCursorValue(type));
  } catch {
    // no document (tests without DOM): nothing to apply
  }
}
