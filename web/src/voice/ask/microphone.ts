// The web view's microphone: opening it with the chosen device, and the 16 kHz processing road
// that hands push-to-talk buffers of 512 samples to the capture.

export interface MicrophoneTrack {
  enabled: boolean;
  stop(): void;
}
export interface MicrophoneStream {
  getTracks(): MicrophoneTrack[];
}

export type GetUserMedia = (constraints: MediaStreamConstraints) => Promise<MicrophoneStream>;

/** "default" or an empty id mean the system's default microphone. */
export function audioConstraints(deviceId?: string | null): MediaStreamConstraints {
  if (!deviceId || deviceId === "default") return { audio: true, video: false };
  return { audio: { deviceId: { ideal: deviceId } }, video: false };
}

function isConstraintFailure(error: unknown): boolean {
  if (typeof DOMException !== "undefined" && error instanceof DOMException) {
    if (error.name === "OverconstrainedError" || error.name === "ConstraintError") return true;
  }
  const named = error as { name?: unknown; message?: unknown } | null;
  if (named && (named.name === "OverconstrainedError" || named.name === "ConstraintError")) return true;
  return typeof named?.message === "string" && named.message.toLowerCase().includes("constraint");
}

/** Opens the chosen microphone; a device that is gone falls back once to any microphone. */
export async function openMicrophone(getUserMedia: GetUserMedia, deviceId?: string | null): Promise<MicrophoneStream> {
  const constraints = audioConstraints(deviceId);
  try {
    return await getUserMedia(constraints);
  } catch (error) {
    if (constraints.audio === true || !isConstraintFailure(error)) throw error;
    return getUserMedia({ audio: true, video: false });
  }
}

export function stopMicrophone(stream: MicrophoneStream | null): void {
  for (const track of stream?.getTracks() ?? []) {
    track.stop();
    track.enabled = false;
  }
}

/** An audio context at 16 kHz with a processor attached to the microphone. */
export interface PcmContext {
  readonly state: string;
  resume(): Promise<void>;
  close(): Promise<void>;
  /** Calls `onBuffer` with channel 0 of every buffer; returns the disconnect. */
  attach(stream: MicrophoneStream, bufferSize: number, onBuffer: (samples: Float32Array) => void): () => void;
}

export interface AudioPort {
  supported(): boolean;
  getUserMedia: GetUserMedia;
  createContext(sampleRate: number): PcmContext;
}

class WebPcmContext implements PcmContext {
  private readonly context: AudioContext;
  constructor(sampleRate: number) {
    this.context = new AudioContext({ sampleRate });
  }
  get state(): string {
    return this.context.state;
  }
  resume(): Promise<void> {
    return this.context.resume();
  }
  close(): Promise<void> {
    return this.context.state === "closed" ? Promise.resolve() : this.context.close();
  }
  attach(stream: MicrophoneStream, bufferSize: number, onBuffer: (samples: Float32Array) => void): () => void {
    const source = this.context.createMediaStreamSource(stream as MediaStream);
    const processor = this.context.createScriptProcessor(bufferSize, 1, 1);
    processor.onaudioprocess = (event) => onBuffer(event.inputBuffer.getChannelData(0).slice());
    source.connect(processor);
    // A processor only runs while connected to the destination; its output stays silent.
    processor.connect(this.context.destination);
    return () => {
      processor.onaudioprocess = null;
      processor.disconnect();
      source.disconnect();
    };
  }
}

export const webAudioPort: AudioPort = {
  supported: () =>
    typeof navigator !== "undefined" &&
    typeof navigator.mediaDevices?.getUserMedia === "function" &&
    typeof AudioContext !== "undefined",
  getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
  createContext: (sampleRate) => new WebPcmContext(sampleRate),
};
