// The folded troubleshooting area of the references panel: health, figures, files and sync logs.
import { Disclosure } from "../../ui/Disclosure";
import { RefreshCw } from "lucide-react";
import { copy } from "../../copy/copy";
import type { ReferenceHealth } from "../../references/referenceStore";
import { formatBytes } from "./limits";

const t = copy.references;

function lastScan(health: ReferenceHealth): string {
  const stats = health.indexStats;
  const parts = [
    stats?.filesIndexed !== undefined ? t.list.filesIndexed(stats.filesIndexed) : "",
    stats?.filesSkipped !== undefined ? t.list.filesSkipped(stats.filesSkipped) : "",
    stats?.chunksCreated !== undefined ? t.list.chunksCreated(stats.chunksCreated) : "",
  ].filter(Boolean);
  return parts.length ? parts.join(" · ") : t.list.noScanStats;
}

// The watcher's lines name the references folder by its absolute path; the user needs only to
// know which folder is meant.
const ABSOLUTE_PATH = /(^|\s)\/\S*/g;
const readableLog = (message: string) => message.replace(ABSOLUTE_PATH, `$1${t.list.referencesFolder}`);

export function ReferenceTroubleshooting(props: {
  health: ReferenceHealth | null;
  indexing: boolean;
  onIndex: () => void;
  onRefresh: () => void;
  /** The title of the document a reference file holds, when it is one of the user's. */
  titleOf?: (fileName: string) => string | undefined;
}) {
  const { health } = props;
  // A file is shown by the title the user gave its document; its own name stays as the tooltip.
  const fileLabel = (fileName: string) => props.titleOf?.(fileName) ?? fileName;
  const sync = health?.syncStats;
  const na = t.status.unavailable;
  const figures: Array<[string, string]> = [
    [t.dialog.enabled, sync ? String(sync.enabledDocuments) : na],
    [t.list.syncedForIndexing, sync ? `${sync.materializedFiles}/${sync.enabledDocuments}` : na],
    [
      t.list.driftDetected,
      sync ? String(sync.missingFiles + sync.staleFiles + sync.orphanFiles + sync.disabledFiles) : na,
    ],
    [t.list.lastScan, sync && health ? lastScan(health) : na],
  ];
  const statusLine = health
    ? `${health.status.replace(/_/g, " ")} · ${health.watcherRunning ? t.status.watcherRunning : t.status.watcherIdle}`
    : na;
  const files = health?.materializedFiles ?? [];
  const logs = [...(health?.watcherLogs ?? [])].reverse();

  return (
    <Disclosure className="pellaro-troubleshoot" label={t.list.troubleshoot}>
      <div className="pellaro-row">
        <h4>{t.list.healthTitle}</h4>
        <span data-testid="reference-health">{statusLine}</span>
        <button
          type="button"
          aria-label={t.list.indexAllEnabledAriaLabel}
          disabled={props.indexing}
          onClick={props.onIndex}
        >
          {props.indexing ? t.list.indexingAllEnabled : t.list.indexAllEnabled}
        </button>
        <button type="button" aria-label={t.list.refreshHealthAriaLabel} onClick={props.onRefresh}>
          <RefreshCw size={14} aria-hidden /> {copy.common.states.refresh}
        </button>
      </div>
      {health?.lastError && (
        <p className="pellaro-field-error">
          {t.list.lastErrorPrefix} {health.lastError}
        </p>
      )}
      <dl className="pellaro-figures">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {sync && sync.repairedFiles > 0 && <p className="pellaro-muted">{t.list.repairedFiles(sync.repairedFiles)}</p>}
      {sync?.indexStale && <p className="pellaro-muted">{t.list.indexStale}</p>}
      <h4>{t.list.materializedFiles}</h4>
      {files.length === 0 ? (
        <p className="pellaro-muted">{t.list.noFiles}</p>
      ) : (
        <>
          <p className="pellaro-muted">{t.list.onDiskCount(files.length)}</p>
          <ul>
            {files.map((f) => (
              <li key={f.fileName} title={f.fileName}>
                {fileLabel(f.fileName)} · {formatBytes(f.sizeBytes)}
              </li>
            ))}
          </ul>
        </>
      )}
      {(health?.duplicateFileGroups.length ?? 0) > 0 && (
        <>
          <h4>{t.list.duplicateTitle}</h4>
          <ul>
            {health!.duplicateFileGroups.map((g) => (
              <li key={g.fileNames.join(",")}>
                {g.fileNames.map(fileLabel).join(", ")} · {t.list.identicalContent} · {formatBytes(g.sizeBytes)}
              </li>
            ))}
          </ul>
        </>
      )}
      <h4>{t.list.watchLogs}</h4>
      {logs.length === 0 ? (
        <p className="pellaro-muted">{t.list.noWatchLogs}</p>
      ) : (
        <ul className="pellaro-log">
          {logs.map((l, i) => (
            <li key={i}>
              [{new Date(l.timestamp).toLocaleTimeString()}] {l.stream}: {readableLog(l.message)}
            </li>
          ))}
        </ul>
      )}
    </Disclosure>
  );
}
