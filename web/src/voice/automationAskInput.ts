// Places the ask-mode voice input on its own for end-to-end tests, recording what it reports
// (submitted questions, errors, capture states) so the test can read them back.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import type { CaptureMode } from "./session/streamSession";
import { AskModeVoiceInput } from "./AskModeVoiceInput";

export type AskInputReport =
  | { kind: "submit"; text: string }
  | { kind: "error"; message: string }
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
