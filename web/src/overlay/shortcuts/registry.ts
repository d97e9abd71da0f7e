// The window's shortcut listener registry: one listener per shortcut event, routed to whichever
// callback the bar's features registered last. Shared by every user of the listeners in this
// page; setups are chained so two users starting at once still leave one listener per event.
import { listen, type ShellEvent, type UnlistenFn } from "../../shell/bridge";

export const SCREENSHOT_DEBOUNCE_MS = 300;
export const FOCUS_DELAY_MS = 100;
export const SHORTCUT_REGISTRATION_ERROR_EVENT = "shortcutRegistrationError";

export type ShortcutCallback = () => void | Promise<void>;
export interface FocusTarget {
  current: { focus(): void } | null;
}

/** [action, key, error] for each binding the shell could not register. */
export type RegistrationFailure = [string, string, string];

interface Registry {
  unlisten: Map<string, UnlistenFn>;
  lastScreenshotAt: number;
  input: FocusTarget | null;
  audio: ShortcutCallback | null;
  screenshot: ShortcutCallback | null;
  systemAudio: ShortcutCallback | null;
  custom: Map<string, ShortcutCallback>;
  setupChain: Promise<void>;
  now: () => number;
}

function createRegistry(): Registry {
  return {
    unlisten: new Map(),
    lastScreenshotAt: 0,
    input: null,
    audio: null,
    screenshot: null,
    systemAudio: null,
    custom: new Map(),
    setupChain: Promise.resolve(),
    now: () => Date.now(),
  };
}

let registry = createRegistry();

/** Tests start from a fresh page; `now` replaces the clock of the screenshot debounce. */
export function resetShortcutRegistry(now?: () => number): void {
  registry = createRegistry();
  if (now) registry.now = now;
}

export const registerInputRef = (ref: FocusTarget | null) => void (registry.input = ref);
export const registerAudioCallback = (cb: ShortcutCallback | null) => void (registry.audio = cb);
export const registerScreenshotCallback = (cb: ShortcutCallback | null) => void (registry.screenshot = cb);
export const registerSystemAudioCallback = (cb: ShortcutCallback | null) => void (registry.systemAudio = cb);
export const registerCustomShortcutCallback = (action: string, cb: ShortcutCallback) =>
  void registry.custom.set(action, cb);
export const unregisterCustomShortcutCallback = (action: string) => void registry.custom.delete(action);

function run(cb: ShortcutCallback | null): void {
  if (!cb) return;
  Promise.resolve()
    .then(cb)
    .catch((error) => console.error("Shortcut callback failed:", error));
}

interface ListenerSpec {
  event: string;
  label: string;
  handle: (event: ShellEvent) => void;
}

const LISTENERS: ListenerSpec[] = [
  {
    event: "focus-text-input",
    label: "focus",
    handle: () => {
      setTimeout(() => registry.input?.current?.focus(), FOCUS_DELAY_MS);
    },
  },
  { event: "start-audio-recording", label: "audio recording", handle: () => run(registry.audio) },
  {
    event: "trigger-screenshot",
    label: "screenshot",
    handle: () => {
      const now = registry.now();
      if (now - registry.lastScreenshotAt < SCREENSHOT_DEBOUNCE_MS) return;
      registry.lastScreenshotAt = now;
      const cb = registry.screenshot;
      if (!cb) {
        console.warn("Screenshot shortcut triggered but no callback registered.");
        return;
      }
      Promise.resolve()
        .then(cb)
        .catch((error) => console.error("Screenshot shortcut callback failed:", error));
    },
  },
  { event: "toggle-system-audio", label: "system audio", handle: () => run(registry.systemAudio) },
  {
    event: "custom-shortcut-triggered",
    label: "custom shortcut",
    handle: (event) => {
      const action = (event.payload as { action?: unknown } | null)?.action;
      const cb = typeof action === "string" ? registry.custom.get(action) : undefined;
      if (!cb) {
        console.warn(`No callback registered for custom shortcut: ${String(action)}`);
        return;
      }
      run(cb);
    },
  },
  {
    event: "shortcut-registration-error",
    label: "shortcut registration error",
    handle: (event) => {
      window.dispatchEvent(new CustomEvent(SHORTCUT_REGISTRATION_ERROR_EVENT, { detail: event.payload }));
    },
  },
];

async function installListeners(): Promise<void> {
  for (const spec of LISTENERS) {
    const old = registry.unlisten.get(spec.event);
    registry.unlisten.delete(spec.event);
    try {
      old?.();
    } catch (error) {
      console.error(`Error cleaning up ${spec.label} listener:`, error);
    }
  }
  for (const spec of LISTENERS) {
    registry.unlisten.set(spec.event, await listen(spec.event, spec.handle));
  }
}

/** (Re)installs the six listeners after any setup still under way. */
export function setupShortcutListeners(): Promise<void> {
  const next = registry.setupChain.then(installListeners).catch((error) => {
    console.error("Failed to setup event listeners:", error);
  });
  registry.setupChain = next;
  return next;
}
