import { copy } from "../copy/copy";

const t = copy.app.speech.modeSwitcher;

export type PttPhase = "idle" | "holding" | "grace_pending" | string;

export interface ModeSwitcherProps {
  isVadMode: boolean;
  onModeChange: (vad: boolean) => void;
  disabled?: boolean;
  isRecording: boolean;
  isProcessing: boolean;
  isAIProcessing: boolean;
  recordingProgress: number;
  maxDuration: number;
  pttPhase: PttPhase;
}

export function holdState({
  isProcessing,
  isAIProcessing,
  pttPhase,
}: Pick<ModeSwitcherProps, "isProcessing" | "isAIProcessing" | "pttPhase">) {
  if (isProcessing) return t.transcribing;
  if (isAIProcessing) return t.generating;
  if (pttPhase === "holding" || pttPhase === "grace_pending") return t.recording;
  return t.holdSpace;
}

/** Share of the recording's maximum, 0-100, for the hold-to-record progress line. */
export function progressPercent(progress: number, maxDuration: number, recording: boolean): number {
  if (!recording) return 100;
  return Math.min(100, (progress / Math.max(1, maxDuration)) * 100);
}

export function ModeSwitcher(props: ModeSwitcherProps) {
  const { isVadMode, onModeChange, disabled, isRecording, isProcessing, isAIProcessing } = props;
  const busy = !isVadMode && (isRecording || isProcessing || isAIProcessing);
  // Locked while a press records or transcribes, but not faded: the chosen mode's note
  // ("Recording...") is what the user reads then, and faded to 0.6 it fell to 2.4:1 on the drawer.
  return (
    <div className="pellaro-mode-switcher" style={disabled ? { pointerEvents: "none" } : undefined}>
      <button type="button" data-active={isVadMode} onClick={() => onModeChange(true)}>
        {t.autoListen} <span className="pellaro-muted">{t.handsFree}</span>
      </button>
      <button type="button" data-active={!isVadMode} aria-busy={busy} onClick={() => onModeChange(false)}>
        {t.holdToRecord} <span className="pellaro-muted">({holdState(props)})</span>
        {busy && (
          <span className="pellaro-progress">
            <span style={{ width: `${progressPercent(props.recordingProgress, props.maxDuration, isRecording)}%` }} />
          </span>
        )}
      </button>
    </div>
  );
}
