// Typed wrappers for the application's own commands. Arguments are the camelCase keys the shell
// reads; results are what it answers. Features call these instead of spelling command names.
import { getCurrentWindowLabel, invoke } from "./bridge";

/** A device as the shell lists it. */
export interface ShellAudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface VadConfig {
  enabled: boolean;
  hop_size: number;
  sensitivity_rms: number;
  peak_threshold: number;
  silence_chunks: number;
  min_speech_chunks: number;
  pre_speech_chunks: number;
  noise_gate_threshold: number;
  max_recording_duration_secs: number;
}

/** The voice detection the shell starts with when a page has stored none. */
export const DEFAULT_VAD_CONFIG: Readonly<VadConfig> = Object.freeze({
  enabled: true,
  hop_size: 1024,
  sensitivity_rms: 0.012,
  peak_threshold: 0.035,
  silence_chunks: 45,
  min_speech_chunks: 7,
  pre_speech_chunks: 12,
  noise_gate_threshold: 0.003,
  max_recording_duration_secs: 180,
});

export interface StreamingOptions {
  access_token: string;
  session_id: string;
  capture_mode: string;
}

/** What `update_shortcuts` reads of the settings' shortcut configuration. */
export interface ShortcutsConfigArg {
  bindings: Record<string, { action: string; key: string; enabled: boolean }>;
}

export interface SelectionCoords {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ReferenceDocumentInfo {
  fileName: string;
  extension: string;
  sizeBytes: number;
  /** Milliseconds since the epoch, or null when the file system gives no time. */
  modifiedAt: number | null;
}

export interface ReferenceDuplicateGroup {
  fileNames: string[];
  sizeBytes: number;
}

export interface ReferenceSnapshot {
  files: ReferenceDocumentInfo[];
  duplicateFileGroups: ReferenceDuplicateGroup[];
}

export interface ChatStreamRequest {
  requestId: string;
  userMessage: string;
  systemPrompt?: string;
  imageBase64?: string | string[];
  /** JSON-encoded list of earlier messages. */
  history?: string;
  responseProfile?: string;
  contextPipelineMode?: string;
  accessToken: string;
}

export interface StartCaptureArgs {
  vadConfig?: VadConfig;
  deviceId?: string;
  streaming?: StreamingOptions;
}

export const appCommands = {
  exitApp: () => invoke<null>("exit_app"),
  getAppVersion: () => invoke<string>("get_app_version"),
  openDashboard: () => invoke<null>("open_dashboard"),
  toggleDashboard: () => invoke<null>("toggle_dashboard"),
  firstScreenShown: () => invoke<null>("first_screen_shown"),
  moveWindow: (direction: string, step: number) => invoke<null>("move_window", { direction, step }),
  setWindowHeight: (height: number, window: string = getCurrentWindowLabel()) =>
    invoke<null>("set_window_height", { window, height }),
  updateShortcuts: (config: ShortcutsConfigArg) => invoke<null>("update_shortcuts", { config }),
  getRegisteredShortcuts: () => invoke<Record<string, string>>("get_registered_shortcuts"),
  checkShortcutsRegistered: () => invoke<boolean>("check_shortcuts_registered"),
  validateShortcutKey: (key: string) => invoke<boolean>("validate_shortcut_key", { key }),
  setAlwaysOnTop: (enabled: boolean) => invoke<null>("set_always_on_top", { enabled }),
  setAppIconVisibility: (visible: boolean) => invoke<null>("set_app_icon_visibility", { visible }),
};

export const audioCommands = {
  getInputDevices: () => invoke<ShellAudioDevice[]>("get_input_devices"),
  getOutputDevices: () => invoke<ShellAudioDevice[]>("get_output_devices"),
  getAudioSampleRate: () => invoke<number>("get_audio_sample_rate"),
  checkSystemAudioAccess: () => invoke<boolean>("check_system_audio_access"),
  requestSystemAudioAccess: () => invoke<null>("request_system_audio_access"),
  startSystemAudioCapture: (args: StartCaptureArgs = {}) => invoke<null>("start_system_audio_capture", { ...args }),
  stopSystemAudioCapture: () => invoke<null>("stop_system_audio_capture"),
  getCaptureStatus: () => invoke<boolean>("get_capture_status"),
  updateVadConfig: (config: VadConfig) => invoke<null>("update_vad_config", { config }),
  getVadConfig: () => invoke<VadConfig>("get_vad_config"),
  cancelContinuous: () => invoke<null>("cancel_continuous"),
  manualStopContinuous: () => invoke<null>("manual_stop_continuous"),
};

export const sttCommands = {
  start: (accessToken: string, sessionId: string, captureMode: string) =>
    invoke<null>("stt_stream_start", { accessToken, sessionId, captureMode }),
  sendFrame: (pcmBase64: string) => invoke<null>("stt_stream_send_frame", { pcmBase64 }),
  end: () => invoke<null>("stt_stream_end"),
  cancel: () => invoke<null>("stt_stream_cancel"),
};

export const chatCommands = {
  /** Streams an answer as events; resolves with the whole answer text. */
  streamResponse: (request: ChatStreamRequest) => invoke<string>("chat_stream_response", { ...request }),
  /** Ends the answer streamed under `requestId`: its connection closes and its call fails. */
  cancelResponse: (requestId: string) => invoke<null>("chat_stream_cancel", { requestId }),
};

export const captureCommands = {
  startScreenCapture: () => invoke<null>("start_screen_capture"),
  captureSelectedArea: (coords: SelectionCoords, monitorIndex: number) =>
    invoke<string>("capture_selected_area", { coords, monitorIndex }),
  captureToBase64: () => invoke<string>("capture_to_base64"),
  closeOverlayWindow: (reason?: string) => invoke<null>("close_overlay_window", reason === undefined ? {} : { reason }),
  /** Null while a compositing manager runs, else the base64 JPEG of the monitor's photograph. */
  overlayBackground: (monitorIndex: number) => invoke<string | null>("capture_overlay_background", { monitorIndex }),
};

export const referenceCommands = {
  getReferencesDir: () => invoke<string>("get_references_dir"),
  getReferencesSnapshot: () => invoke<ReferenceSnapshot>("get_references_snapshot"),
  repairReferencesIndex: () => invoke<string[]>("repair_references_index"),
  readReferenceFile: (documentId: string, rawFormat: string) =>
    invoke<string | null>("read_reference_file", { documentId, rawFormat }),
  writeReferenceFile: (documentId: string, content: string, rawFormat: string) =>
    invoke<null>("write_reference_file", { documentId, content, rawFormat }),
  removeReferenceFile: (documentId: string) => invoke<null>("remove_reference_file", { documentId }),
};
