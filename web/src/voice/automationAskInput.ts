// Places the ask-mode voice input on its own for end-to-end tests, recording what it reports
// (submitted questions, errors, capture states) so the test can read them back.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import type { CaptureMode } from "./session/streamSession";
import { AskModeVoiceInput } from "./AskModeVoiceInput";

export type AskInputReport =
  | { kind: "submit"; text: string }
  | { kind: "error"; message: string }
  | { kind: "detector-ready" }
  | { kind: "state"; isRecording: boolean; isTranscribing: boolean };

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
  root.render(
    createElement(AskModeVoiceInput, {
      captureMode,
      microphoneDeviceId,
      submit: (text: string) => void reports.push({ kind: "submit", text }),
      setErrorMessage: (message: string) => void reports.push({ kind: "error", message }),
      onCaptureStateChange: (state) => void reports.push({ kind: "state", ...state }),
      onVoiceDetectorReady: () => void reports.push({ kind: "detector-ready" }),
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
  };
  let detector: { destroy(): Promise<void> } | null = null;
  let stopped = false;
  void import("./ask/vadDetector").then(({ startVoiceDetector }) =>
    startVoiceDetector(microphoneDeviceId, {
      onSpeechStart: () => void state.speechStarts++,
      onFrame: () => void state.frames++,
      onMisfire: () => void state.misfires++,
      onSpeechEnd: () => void state.speechEnds++,
    }).then(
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
