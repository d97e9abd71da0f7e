// Records one shortcut: while shown it takes every key press of the page for itself.
import { useEffect, useState } from "react";
import { copy } from "../../copy/copy";
import { formatShortcutKeyForDisplay, getPlatform } from "../../settings/shortcuts";
import { appCommands } from "../../shell/commands";
import { MOVE_WINDOW_ACTION, checkRecording, isRecordingComplete, recordKeyPress } from "./recorder";

export interface ShortcutRecorderProps {
  action: string;
  onSave: (key: string) => void | Promise<void>;
  onCancel: () => void;
}

export function ShortcutRecorder({ action, onSave, onCancel }: ShortcutRecorderProps) {
  const r = copy.shortcuts.recorder;
  const [parts, setParts] = useState<string[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const isMove = action === MOVE_WINDOW_ACTION;
  const complete = isRecordingComplete(parts, action);

  useEffect(() => {
    window.focus();
    const platform = getPlatform();
    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const outcome = recordKeyPress(event, action, platform);
      if ("parts" in outcome) {
        setParts(outcome.parts);
        setMessage(null);
      } else {
        setMessage(outcome.message);
      }
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [action]);

  const save = async () => {
    try {
      const key = await checkRecording(parts, action, appCommands.validateShortcutKey);
      await onSave(key);
    } catch (error) {
      setMessage(error instanceof Error ? error.message : String(error));
    }
  };

  const cancel = () => {
    setParts([]);
    setMessage(null);
    onCancel();
  };

  return (
    <div className="pellaro-shortcut-recorder">
      <div className="pellaro-shortcut-recording">
        ⌨️ {parts.length ? formatShortcutKeyForDisplay(parts.join("+")) : r.waiting}
      </div>
      {message ? (
        <p className="pellaro-field-error">{message}</p>
      ) : (
        <p className="pellaro-muted">
          {isMove ? r.moveWindowHint : r.comboHint}
          {complete && <span className="pellaro-shortcut-captured"> {r.captured}</span>}
        </p>
      )}
      <div className="pellaro-row">
        <button type="button" title={r.saveTitle} disabled={!complete} onClick={() => void save()}>
          {r.save}
        </button>
        <button type="button" onClick={cancel}>
          {copy.common.states.cancel}
        </button>
      </div>
    </div>
  );
}
