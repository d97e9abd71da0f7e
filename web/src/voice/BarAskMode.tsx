// Ask Mode in the bar: the Ask Mode shortcut switches push-to-talk on or off; while it is on,
// holding Space (or Enter outside a text field) records a question that goes through the bar's
// question flow exactly like a typed one, and its answer shows in the bar's drawer.
import { useState } from "react";
import { copy } from "../copy/copy";
import { AskModeVoiceInput, type AskCaptureState } from "./AskModeVoiceInput";
import { AskVoiceIcon } from "./VoiceIcons";
import "./voice.css";

const m = copy.app.speech.modeSwitcher;

/** What Ask Mode uses of the bar's question flow. */
export interface AskModeFlow {
  isAskModeActive: boolean;
  submit: (text?: string) => Promise<void> | void;
  setError: (message: string) => void;
}

export interface BarAskModeProps {
  completion: AskModeFlow;
  microphoneDeviceId: string;
  /** The voice drawer is open: its own keys (Hold-to-Record, its Ask input) own Space then. */
  voiceDrawerOpen: boolean;
}

/** Ask Mode's view of the bar's question flow: errors land in the flow's own error field. */
export function askModeFlow<S extends { error: string | null }>(completion: {
  isAskModeActive: boolean;
  submit: (text?: string) => Promise<void> | void;
  setState: (update: (state: S) => S) => void;
}): AskModeFlow {
  return {
    isAskModeActive: completion.isAskModeActive,
    submit: completion.submit,
    setError: (message) => completion.setState((state) => ({ ...state, error: message })),
  };
}

const IDLE: AskCaptureState = { isRecording: false, isTranscribing: false };

export function barAskModeLabel(state: AskCaptureState): string {
  if (state.isTranscribing) return m.transcribing;
  if (state.isRecording) return m.recording;
  return m.holdSpace;
}

export function BarAskMode({ completion, microphoneDeviceId, voiceDrawerOpen }: BarAskModeProps) {
  const [state, setState] = useState<AskCaptureState>(IDLE);
  const active = completion.isAskModeActive && !voiceDrawerOpen;
  // The chip stays while a question is still being transcribed, also after Ask Mode went off.
  const shown = active || state.isRecording || state.isTranscribing;
  return (
    <>
      {/* Mounted for good (re-created only for another microphone), so a question released
          just before Ask Mode goes off still receives its transcript. */}
      <AskModeVoiceInput
        key={microphoneDeviceId || "default"}
        captureMode="ptt"
        isActive={active}
        microphoneDeviceId={microphoneDeviceId}
        submit={(text) => completion.submit(text)}
        setState={({ error }) => completion.setError(error)}
        onCaptureStateChange={setState}
      />
      {shown && (
        <div
          className="pellaro-ask-chip"
          data-testid="ask-mode-chip"
          data-state={state.isTranscribing ? "transcribing" : state.isRecording ? "recording" : "ready"}
          role="status"
        >
          <AskVoiceIcon active={state.isRecording} />
          <span>{copy.shortcuts.actions.audioRecording.name}</span>
          <span className="pellaro-muted">({barAskModeLabel(state)})</span>
        </div>
      )}
    </>
  );
}
