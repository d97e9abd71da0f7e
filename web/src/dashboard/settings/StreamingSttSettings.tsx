// Live transcription: always on; the recent session events (never transcript text), folded
// away as troubleshooting and written without the internal ids and service addresses.
import { Disclosure } from "../../ui/Disclosure";
import { useState } from "react";
import { copy } from "../../copy/copy";
import {
  clearStreamingDiagnostics,
  getStreamingDiagnostics,
  getStreamingSttEnabled,
} from "../../voice/streamingDiagnostics";
import { SettingRow } from "./controls";

const t = copy.settings.components.streamingStt;

// The events name the session by its id and the service by its address; neither helps the
// user, and an address is not theirs to see.
const ADDRESS = /\b[a-z][a-z0-9+.-]*:\/\/\S+/gi;
const SESSION_ID = /\s*\((?:session\s+)?[\w-]{6,}\)|\s+for session\s+[\w-]+/gi;
export const readableSessionEvent = (message: string) =>
  message.replace(ADDRESS, t.serviceAddress).replace(SESSION_ID, "");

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
      <Disclosure className="pellaro-troubleshoot" label={t.troubleshoot}>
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
                {e.level} · {new Date(e.timestamp).toLocaleTimeString()} · {readableSessionEvent(e.message)}
              </li>
            ))}
          </ul>
        )}
      </Disclosure>
    </>
  );
}
