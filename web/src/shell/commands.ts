// Typed wrappers for the application's own commands.
import { invoke } from "./bridge";
import type { ShortcutsConfig } from "../settings/shortcuts";

// --- reference documents: one file per document in the references folder

export interface ReferenceMaterializedFile {
  fileName: string;
  extension: string;
  sizeBytes: number;
  modifiedAt: number | null;
}

export interface ReferenceDuplicateFileGroup {
  fileNames: string[];
  sizeBytes: number;
}

export interface ReferenceSnapshot {
  files: ReferenceMaterializedFile[];
  duplicateFileGroups: ReferenceDuplicateFileGroup[];
}

export const referenceCommands = {
  getReferencesDir: () => invoke<string>("get_references_dir"),
  readReferenceFile: (documentId: string, rawFormat: string) =>
    invoke<string | null>("read_reference_file", { documentId, rawFormat }),
  writeReferenceFile: (documentId: string, content: string, rawFormat: string) =>
    invoke<null>("write_reference_file", { documentId, content, rawFormat }),
  removeReferenceFile: (documentId: string) => invoke<null>("remove_reference_file", { documentId }),
  getReferencesSnapshot: () => invoke<ReferenceSnapshot>("get_references_snapshot"),
  repairReferencesIndex: () => invoke<string[]>("repair_references_index"),
};

// --- answers, screen capture and shortcuts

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
