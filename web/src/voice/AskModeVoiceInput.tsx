// The invisible ask-mode input: captures the microphone by push-to-talk (Space, or Enter outside
// text fields) or by voice detection, streams it through the shell's transcription commands and
// submits the final transcript as the question. Re-create it (a new `key`) when the device, the
// capture mode or the conversation changes.
import { useEffect, useRef, useState } from "react";
import { requireCurrentAccessToken } from "../auth/token";
import { sttCommands } from "../shell/commands";
import { type AskView, errorText } from "./ask/askSession";
import { isPttPress, isPttRelease } from "./ask/keys";
import { webAudioPort } from "./ask/microphone";
import { PttCapture } from "./ask/pttCapture";
import { type DetectorStep, startVoiceDetector, type VoiceDetector } from "./ask/vadDetector";

/** Loads the voice detector ahead of use (the bar once idle, the voice drawer opening). */
export { preloadVoiceDetector } from "./ask/vadDetector";
export { prepareWhenIdle } from "./ask/prepareWhenIdle";
import { VadCapture } from "./ask/vadCapture";
import type { CaptureMode } from "./session/streamSession";
import { useVoiceSession } from "./session/useVoiceTranscriptSession";

export interface AskCaptureState {
  isRecording: boolean;
  isTranscribing: boolean;
}

export interface AskModeVoiceInputProps {
  submit: (text: string) => void | Promise<void>;
  setErrorMessage?: (message: string) => void;
  setIsAskModeActive?: (active: boolean) => void;
  microphoneDeviceId?: string | null;
  captureMode?: CaptureMode;
  isActive?: boolean;
  onCaptureStateChange?: (state: AskCaptureState) => void;
  /** Told once the voice detector listens (loading the model takes a few seconds). */
  onVoiceDetectorReady?: () => void;
  /** Told each start-up step the voice detector reaches, so a start that hangs names its step. */
  onVoiceDetectorStep?: (step: DetectorStep) => void;
  /** Only without `setErrorMessage`: receives the error as its "error" field. */
  setState?: (state: { error: string }) => void;
}

export function AskModeVoiceInput(props: AskModeVoiceInputProps) {
  const { microphoneDeviceId = null, captureMode = "vad", isActive = true } = props;
  const latest = useRef(props);
  latest.current = props;
  // Told on every change, also when recording and transcribing flip within one render.
  const shown = useRef<AskCaptureState>({ isRecording: false, isTranscribing: false });
  const tell = (change: Partial<AskCaptureState>) => {
    const next = { ...shown.current, ...change };
    if (next.isRecording === shown.current.isRecording && next.isTranscribing === shown.current.isTranscribing) return;
    shown.current = next;
    latest.current.onCaptureStateChange?.(next);
  };

  // One capture per element; the props it calls back into are read through `latest`.
  const [capture] = useState(() => {
    const view: AskView = {
      setRecording: (on) => {
        tell({ isRecording: on });
        latest.current.setIsAskModeActive?.(on);
      },
      setTranscribing: (on) => tell({ isTranscribing: on }),
      showError: (message) => {
        const p = latest.current;
        if (p.setErrorMessage) p.setErrorMessage(message);
        else p.setState?.({ error: message });
      },
      submit: (text) => latest.current.submit(text),
    };
    const deps = {
      stt: sttCommands,
      getAccessToken: requireCurrentAccessToken,
      newSessionId: () => crypto.randomUUID(),
      view,
    };
    return captureMode === "ptt"
      ? new PttCapture({ ...deps, audio: webAudioPort, microphoneDeviceId })
      : new VadCapture(deps);
  });

  useVoiceSession({
    enabled: true,
    source: "microphone",
    captureMode,
    shouldHandleSession: (id) => capture.owns(id),
    onTranscriptFinal: ({ text, sessionId }) => capture.handleFinal(text, sessionId),
    onStreamError: ({ code, message, sessionId }) => capture.handleStreamError(code, message, sessionId),
    onStreamClosed: ({ reason, sessionId }) => capture.handleStreamClosed(reason, sessionId),
  });

  // Push-to-talk: the microphone is ready while active; the keys work only then.
  useEffect(() => {
    if (!(capture instanceof PttCapture)) return;
    void capture.setActive(isActive);
    if (!isActive) return;
    const down = (event: KeyboardEvent) => {
      // A held key repeats: its repeats belong to the press, not to the focused field.
      if (event.repeat) {
        if (capture.isBusy && isPttRelease(event, document.activeElement)) event.preventDefault();
        return;
      }
      if (!isPttPress(event, document.activeElement)) return;
      event.preventDefault();
      capture.logStep("ptt-keydown", { code: event.code });
      void capture.start();
    };
    const up = (event: KeyboardEvent) => {
      if (!isPttRelease(event, document.activeElement) || !capture.isBusy) return;
      event.preventDefault();
      capture.logStep("ptt-keyup", { code: event.code });
      capture.release();
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [capture, isActive]);

  // Voice detection listens from the moment the element exists.
  useEffect(() => {
    if (!(capture instanceof VadCapture)) return;
    let detector: VoiceDetector | null = null;
    const stop = new AbortController();
    startVoiceDetector(
      microphoneDeviceId,
      {
        onSpeechStart: () => capture.speechStart(),
        onFrame: (samples) => capture.frame(samples),
        onMisfire: () => capture.misfire(),
        onSpeechEnd: () => capture.speechEnd(),
      },
      (step) => latest.current.onVoiceDetectorStep?.(step),
      stop.signal,
    ).then(
      (started) => {
        if (stop.signal.aborted) {
          void started.destroy();
          return;
        }
        detector = started;
        latest.current.onVoiceDetectorReady?.();
      },
      (error: unknown) => {
        if (!stop.signal.aborted) capture.showStartError(errorText(error, "Transcription failed"));
      },
    );
    return () => {
      stop.abort();
      void detector?.destroy().catch(() => undefined);
    };
  }, [capture, microphoneDeviceId]);

  useEffect(() => () => capture.remove(), [capture]);

  return null;
}
