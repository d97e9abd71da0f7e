// Live transcription: always on; the recent session events (never transcript text).
import { useState } from "react";
import { copy } from "../../copy/copy";
import {
  clearStreamingDiagnostics,
  getStreamingDiagnostics,
  getStreamingSttEnabled,
} from "../../voice/streamingDiagnostics";
import { SettingRow } from "./controls";

const t = copy.settings.components.streamingStt;

export function StreamingSttSettings() {
  // Reading the flag also stores "true" when an older build left something else.
  useState(getStreamingSttEnabled);
  const [entries, setEntries] = useState(getStreamingDiagnostics);
  const newestFirst = [...entries].reverse();
  return (
    <>
      <SettingRow title={t.title} description={t.description}>
        <span className="pellaro-tag">{t.enabledDiagnostic}</span>
      </SettingRow>
      <SettingRow title={t.diagnosticsTitle} description={t.diagnosticsDescription}>
        <button
          type="button"
          onClick={() => {
            clearStreamingDiagnostics();
            setEntries(getStreamingDiagnostics());
          }}
        >
          {t.clear}
        </button>
      </SettingRow>
      {newestFirst.length === 0 ? (
        <p className="pellaro-muted">{t.empty}</p>
      ) : (
        <ul className="pellaro-log" data-testid="stt-diagnostics">
          {newestFirst.map((e, i) => (
            <li key={i} className={e.level === "error" ? "pellaro-field-error" : undefined}>
              {e.level} · {new Date(e.timestamp).toLocaleTimeString()} · {e.message}
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
