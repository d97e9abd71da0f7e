// The in-page voice detector: the Silero model (legacy version) on the ONNX runtime's
// single-threaded WebAssembly, fed from the microphone through the detector's audio worklet.
// Speech starts at a frame of probability 0.5 or more; it ends after 8 frames below 0.35
// since the last such frame; fewer than 3 speech frames make a misfire.
import { openMicrophone, stopMicrophone, webAudioPort } from "./microphone";
import { loadVerifiedVadAssets, type VerifiedVadAssets } from "./vadAssets";

import type { NonRealTimeVADOptions } from "@ricky0123/vad-web";

type OrtModule = Parameters<NonNullable<NonRealTimeVADOptions["ortConfig"]>>[0];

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

/** The ONNX runtime as the detector runs it: one thread, in the page, from the checked bytes. */
export function configureOrt(ort: OrtModule, assets: VerifiedVadAssets): void {
  ort.env.logLevel = "error";
  ort.env.wasm.numThreads = 1;
  ort.env.wasm.proxy = false;
  ort.env.wasm.wasmBinary = assets.wasm;
  ort.env.wasm.wasmPaths = assets.base;
}

/**
 * Start-up steps, for measuring where the detector's start-up time goes and for naming the
 * step a start that never finishes is stuck after ("microphone-open": the audio graph and its
 * worklet).
 */
export type DetectorStep =
  | "starting"
  | "waiting-for-prepared"
  | "assets-verified"
  | "library-loaded"
  | "model-ready"
  | "microphone-asked"
  | "microphone-open"
  | "listening";

/** A start whose speech model could not be built. */
export const MODEL_FAILED =
  "Auto Listen could not load its speech model. Quit and reopen Pellaro to try again, or switch to Hold-to-Record.";

type OpenStream = () => Promise<MediaStream>;

/** Where a detector's callbacks and audio go; set when a detector is taken into use. */
interface Route {
  handlers: VoiceDetectorHandlers | null;
  open: OpenStream;
  onStep: (step: DetectorStep) => void;
}

type MicVad = Awaited<ReturnType<typeof import("@ricky0123/vad-web").MicVAD.new>>;

type MicVadConstructor = new (...args: unknown[]) => MicVad;

async function createDetector(route: Route): Promise<MicVad> {
  const assets = await loadVerifiedVadAssets();
  route.onStep("assets-verified");
  const [{ MicVAD, getDefaultRealTimeVADOptions, ort }, { FrameProcessor }, { SileroLegacy }] = await Promise.all([
    import("@ricky0123/vad-web/dist/real-time-vad"),
    import("@ricky0123/vad-web/dist/frame-processor"),
    import("@ricky0123/vad-web/dist/models"),
  ]);
  route.onStep("library-loaded");
  // What MicVAD.new does, except that the model comes from the checked bytes: MicVAD.new would
  // fetch the model file again after the check.
  const options = {
    ...getDefaultRealTimeVADOptions("legacy"),
    ...VAD_SETTINGS,
    model: "legacy" as const,
    baseAssetPath: assets.base,
    onnxWASMBasePath: assets.base,
    getStream: () => route.open(),
    resumeStream: () => route.open(),
    pauseStream: async (stream: MediaStream) => stopMicrophone(stream),
    onSpeechStart: () => route.handlers?.onSpeechStart(),
    onFrameProcessed: (_probabilities: unknown, frame: Float32Array) => route.handlers?.onFrame(frame),
    onVADMisfire: () => route.handlers?.onMisfire(),
    onSpeechEnd: () => route.handlers?.onSpeechEnd(),
    // the microphone opens only when a detector is taken into use
    startOnLoad: false,
  };
  configureOrt(ort, assets);
  const model = await SileroLegacy.new(ort, async () => assets.model.slice(0)).catch((cause: unknown) => {
    // The runtime keeps a failed start-up of its WebAssembly for the life of the page, so
    // trying again in this page fails the same way; a new start of the application does not.
    throw new Error(MODEL_FAILED, { cause });
  });
  const frameProcessor = new FrameProcessor(
    model.process,
    model.reset_state,
    {
      positiveSpeechThreshold: options.positiveSpeechThreshold,
      negativeSpeechThreshold: options.negativeSpeechThreshold,
      redemptionMs: options.redemptionMs,
      preSpeechPadMs: options.preSpeechPadMs,
      minSpeechMs: options.minSpeechMs,
      submitUserSpeechOnPause: options.submitUserSpeechOnPause,
    },
    FRAME_MS,
  );
  const vad = new (MicVAD as unknown as MicVadConstructor)(options, frameProcessor, model, VAD_FRAME_SAMPLES);
  route.onStep("model-ready");
  return vad;
}

// The first detector of a page pays for checking the files, loading the library and compiling
// the runtime's WebAssembly (seconds); later ones only build their model session. A prepared
// detector, not listening and holding no microphone, is handed to the next start.
interface Spare {
  route: Route;
  loading: Promise<MicVad>;
  ready: boolean;
}
let spare: Spare | null = null;

/**
 * Loads the detector ahead of use (the bar once it is idle, the voice drawer opening); nothing
 * listens until a start. A failure is kept quiet here: the next start tries again and shows it.
 */
export function preloadVoiceDetector(): Promise<void> {
  if (!spare) {
    const route: Route = {
      handlers: null,
      open: () => Promise.reject(new Error("Voice detection is not started")),
      onStep: () => undefined,
    };
    const prepared: Spare = { route, loading: createDetector(route), ready: false };
    spare = prepared;
    prepared.loading.then(
      () => void (prepared.ready = true),
      () => {
        if (spare === prepared) spare = null; // a failed preload is tried again by the real start
      },
    );
  }
  return spare.loading.then(
    () => undefined,
    () => undefined,
  );
}

/** Whether a prepared detector waits for the next start (for the start-up benchmark). */
export function isVoiceDetectorPrepared(): boolean {
  return spare?.ready ?? false;
}

/** Hands the prepared detector, ready or still loading, to the start with `route`. */
async function takeSpare(route: Route): Promise<MicVad | null> {
  const taken = spare;
  spare = null;
  if (!taken) return null;
  if (taken.ready) route.onStep("model-ready");
  else route.onStep("waiting-for-prepared"); // its remaining steps are this start's
  Object.assign(taken.route, route);
  try {
    return await taken.loading;
  } catch {
    return null;
  }
}

/**
 * Starts listening. A stop through `signal` ends the start at its next step: nothing opens or
 * listens after it, and a microphone already open is let go at once, even while the audio
 * graph is still being built (that build may never finish).
 */
export async function startVoiceDetector(
  microphoneDeviceId: string | null | undefined,
  handlers: VoiceDetectorHandlers,
  onStep: (step: DetectorStep) => void = () => undefined,
  signal?: AbortSignal,
): Promise<VoiceDetector> {
  onStep("starting");
  // Every stream this detector opened, so that a failed start lets each of them go: the
  // detector's own clean-up cannot reach a stream once its audio graph failed to build.
  const opened: MediaStream[] = [];
  const release = () => opened.forEach(stopMicrophone);
  const open = async () => {
    signal?.throwIfAborted();
    onStep("microphone-asked");
    const stream = (await openMicrophone(webAudioPort.getUserMedia, microphoneDeviceId)) as MediaStream;
    opened.push(stream);
    signal?.throwIfAborted();
    onStep("microphone-open");
    return stream;
  };
  const route: Route = { handlers, open, onStep };
  const vad = (await takeSpare(route)) ?? (await createDetector(route));
  signal?.addEventListener("abort", release);
  try {
    signal?.throwIfAborted();
    await vad.start();
    signal?.throwIfAborted();
  } catch (error) {
    await Promise.resolve()
      .then(() => vad.destroy())
      .catch(() => undefined);
    release();
    throw error;
  } finally {
    signal?.removeEventListener("abort", release);
  }
  onStep("listening");
  return { destroy: () => vad.destroy() };
}
