// Places the ask-mode voice input on its own for end-to-end tests, recording what it reports
// (submitted questions, errors, capture states) so the test can read them back.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import type { CaptureMode } from "./session/streamSession";
import { AskModeVoiceInput } from "./AskModeVoiceInput";

type AskInputEvent =
  | { kind: "submit"; text: string }
  | { kind: "error"; message: string }
  | { kind: "detector-ready" }
  | { kind: "detector-step"; step: string }
  | { kind: "state"; isRecording: boolean; isTranscribing: boolean };
/** Each report carries `at`, the wall-clock time (ms) it was made, for the latency benchmark. */
export type AskInputReport = AskInputEvent & { at: number };

export interface MountedAskInput {
  reports: AskInputReport[];
  unmount(): void;
}

export function mountAskModeVoiceInput(
  captureMode: CaptureMode = "vad",
  microphoneDeviceId = "default",
): MountedAskInput {
  const host = document.createElement("div");
  host.hidden = true;
  document.body.appendChild(host);
  const root = createRoot(host);
  const reports: AskInputReport[] = [];
  const report = (entry: AskInputEvent) => void reports.push({ ...entry, at: Date.now() });
  root.render(
    createElement(AskModeVoiceInput, {
      captureMode,
      microphoneDeviceId,
      submit: (text: string) => report({ kind: "submit", text }),
      setErrorMessage: (message: string) => report({ kind: "error", message }),
      onCaptureStateChange: (state) => report({ kind: "state", ...state }),
      onVoiceDetectorReady: () => report({ kind: "detector-ready" }),
      onVoiceDetectorStep: (step) => report({ kind: "detector-step", step }),
    }),
  );
  return {
    reports,
    unmount: () => {
      root.unmount();
      host.remove();
    },
  };
}

export interface DetectorProbe {
  state: {
    status: string;
    frames: number;
    speechStarts: number;
    speechEnds: number;
    misfires: number;
    maxProbability: number;
    error?: string;
    /** Milliseconds from the probe's start to each start-up step of the detector. */
    steps: Record<string, number>;
  };
  stop(): void;
}

/** Runs the voice detector alone (no transcription), counting what it reports. */
export function probeVoiceDetector(microphoneDeviceId = "default"): DetectorProbe {
  const state: DetectorProbe["state"] = {
    status: "loading",
    frames: 0,
    speechStarts: 0,
    speechEnds: 0,
    misfires: 0,
    maxProbability: 0,
    steps: {},
  };
  const t0 = performance.now();
  let detector: { destroy(): Promise<void> } | null = null;
  let stopped = false;
  void import("./ask/vadDetector").then(({ startVoiceDetector }) =>
    startVoiceDetector(
      microphoneDeviceId,
      {
        onSpeechStart: () => void state.speechStarts++,
        onFrame: () => void state.frames++,
        onMisfire: () => void state.misfires++,
        onSpeechEnd: () => void state.speechEnds++,
      },
      (step) => void (state.steps[step] = Math.round(performance.now() - t0)),
    ).then(
      (d) => {
        state.status = "listening";
        if (stopped) void d.destroy();
        else detector = d;
      },
      (error: unknown) => {
        state.status = "failed";
        state.error = String(error);
      },
    ),
  );
  return {
    state,
    stop: () => {
      stopped = true;
      void detector?.destroy();
    },
  };
}
