// The in-page voice detector: the Silero model (legacy version) on the ONNX runtime's
// single-threaded WebAssembly, fed from the microphone through the detector's audio worklet.
// Speech starts at a frame of probability 0.5 or more; it ends after 8 frames below 0.35
// since the last such frame; fewer than 3 speech frames make a misfire.
import { openMicrophone, stopMicrophone, webAudioPort } from "./microphone";
import { loadVerifiedVadAssets } from "./vadAssets";

export const VAD_FRAME_SAMPLES = 1536;
const FRAME_MS = VAD_FRAME_SAMPLES / 16; // 96 ms at 16 kHz
export const VAD_SETTINGS = {
  positiveSpeechThreshold: 0.5,
  negativeSpeechThreshold: 0.35,
  redemptionMs: 8 * FRAME_MS,
  minSpeechMs: 3 * FRAME_MS,
  preSpeechPadMs: FRAME_MS,
  submitUserSpeechOnPause: false,
} as const;

export interface VoiceDetectorHandlers {
  onSpeechStart(): void;
  onFrame(samples: Float32Array): void;
  onMisfire(): void;
  onSpeechEnd(): void;
}

export interface VoiceDetector {
  destroy(): Promise<void>;
}

export async function startVoiceDetector(
  microphoneDeviceId: string | null | undefined,
  handlers: VoiceDetectorHandlers,
): Promise<VoiceDetector> {
  const assets = await loadVerifiedVadAssets();
  const { MicVAD } = await import("@ricky0123/vad-web");
  const open = () => openMicrophone(webAudioPort.getUserMedia, microphoneDeviceId) as Promise<MediaStream>;
  const vad = await MicVAD.new({
    ...VAD_SETTINGS,
    model: "legacy",
    baseAssetPath: assets.base,
    onnxWASMBasePath: assets.base,
    ortConfig: (ort) => {
      ort.env.logLevel = "error";
      ort.env.wasm.numThreads = 1;
      ort.env.wasm.proxy = false;
      ort.env.wasm.wasmBinary = assets.wasm;
    },
    getStream: open,
    resumeStream: open,
    pauseStream: async (stream) => stopMicrophone(stream),
    onSpeechStart: () => handlers.onSpeechStart(),
    onFrameProcessed: (_probabilities, frame) => handlers.onFrame(frame),
    onVADMisfire: () => handlers.onMisfire(),
    onSpeechEnd: () => handlers.onSpeechEnd(),
    startOnLoad: true,
  });
  return { destroy: () => vad.destroy() };
}
