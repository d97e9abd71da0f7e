import { getPlatform } from "../settings";
import type { CursorType } from "../settings";
import { getCurrentWindowLabel } from "../shell";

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
