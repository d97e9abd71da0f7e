// Typed wrappers for the application's own commands.
import { invoke } from "./bridge";
import type { ShortcutsConfig } from "../settings/shortcuts";

export interface ChatStreamArgs {
  requestId: string;
  accessToken: string;
  userMessage: string;
  systemPrompt?: string;
  imageBase64?: string | string[];
  /** JSON text of the earlier messages */
  history?: string;
  responseProfile?: string;
  contextPipelineMode?: string;
}

/** Streams an answer as events tagged with `requestId`; resolves with the whole answer text. */
export const chatStreamResponse = (args: ChatStreamArgs) =>
  invoke<string>("chat_stream_response", args as unknown as Record<string, unknown>);

/** Base64 JPEG of the monitor the calling window is on. */
export const captureToBase64 = () => invoke<string>("capture_to_base64");
/** Opens the selection overlays; the result arrives as "captured-selection" or "capture-closed". */
export const startScreenCapture = () => invoke<null>("start_screen_capture");

export const updateShortcuts = (config: Pick<ShortcutsConfig, "bindings"> & Partial<ShortcutsConfig>) =>
  invoke<null>("update_shortcuts", { config });
export const getRegisteredShortcuts = () => invoke<Record<string, string>>("get_registered_shortcuts");
export const checkShortcutsRegistered = () => invoke<boolean>("check_shortcuts_registered");
export const validateShortcutKeyInShell = (key: string) => invoke<boolean>("validate_shortcut_key", { key });
