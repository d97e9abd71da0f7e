// Keeping the reference files, the tool's index and the document metadata in step: file
// names, drift repair, staleness, corrupt-index detection and the statistics the watcher logs.
import type { ContextDocumentMetadataStore, ContextDocumentRecord } from "../db/contextDocuments";
import type { ReferenceSnapshot } from "../shell/commands";
import type { WatcherLogLine } from "./grepaiLifecycle";
import type { ReferenceFileManager } from "./referenceFiles";

export interface ReferenceFileDriftReport {
  missingFiles: string[];
  staleFiles: string[];
  orphanFiles: string[];
  disabledFiles: string[];
  repairedFiles: string[];
  repairErrors: string[];
}

export interface ReferenceSyncStats {
  enabledDocuments: number;
  materializedFiles: number;
  missingFiles: number;
  staleFiles: number;
  orphanFiles: number;
  disabledFiles: number;
  repairedFiles: number;
  repairErrors: number;
  indexStale: boolean;
}

export interface ReferenceIndexStats {
  filesIndexed?: number;
  chunksCreated?: number;
  filesRemoved?: number;
  filesSkipped?: number;
  lastScanAt?: number;
  symbolsExtracted?: number;
}

export const EMPTY_REFERENCE_SNAPSHOT: ReferenceSnapshot = { files: [], duplicateFileGroups: [] };

/** The file a document is kept in: its id with "md" for Markdown, else "txt". */
export function getReferenceFileName(document: Pick<ContextDocumentRecord, "documentId" | "rawFormat">): string {
  return `${document.documentId}.${document.rawFormat === "markdown" ? "md" : "txt"}`;
}

/** The document id of a hit or file: the last path segment without its last extension. */
export function extractDocumentIdFromPath(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isReferenceDocumentFile(file: { extension: string }): boolean {
  return file.extension === "md" || file.extension === "txt";
}

const CORRUPT_INDEX_MARKERS = ["failed to decode index", "failed to load index", "unexpected eof"];

export function isCorruptReferenceIndex(lastError: string | undefined, logs: WatcherLogLine[]): boolean {
  const texts = [lastError ?? "", ...logs.map((l) => l.message)].map((t) => t.toLowerCase());
  return texts.some((text) => CORRUPT_INDEX_MARKERS.some((marker) => text.includes(marker)));
}

/**
 * True when a file on disk changed after the last indexing. The tool reports that time in whole
 * seconds, so file times are compared at the same precision: a file indexed in the second it
 * was written is not stale.
 */
export function isReferenceIndexStale(snapshot: ReferenceSnapshot, lastIndexedAt: number | undefined): boolean {
  if (lastIndexedAt === undefined) return false;
  return snapshot.files.some((f) => f.modifiedAt !== null && Math.floor(f.modifiedAt / 1000) * 1000 > lastIndexedAt);
}

const SCAN_LINE =
  /initial scan complete:\s*(\d+) files indexed,\s*(\d+) chunks created,\s*(\d+) files removed,\s*(\d+) skipped/i;
const SYMBOL_LINE = /symbol index built:\s*(\d+) symbols extracted/i;

export function extractReferenceIndexStats(logs: WatcherLogLine[]): ReferenceIndexStats | undefined {
  let stats: ReferenceIndexStats | undefined;
  for (const line of logs) {
    const scan = SCAN_LINE.exec(line.message);
    if (scan) {
      const [filesIndexed, chunksCreated, filesRemoved, filesSkipped] = scan.slice(1).map(Number);
      stats = { ...stats, filesIndexed, chunksCreated, filesRemoved, filesSkipped, lastScanAt: line.timestamp };
    }
    const symbols = SYMBOL_LINE.exec(line.message);
    if (symbols) stats = { ...stats, symbolsExtracted: Number(symbols[1]) };
  }
  return stats;
}

export function buildReferenceSyncStats(
  enabledDocuments: number,
  snapshot: ReferenceSnapshot,
  drift: ReferenceFileDriftReport | undefined,
  indexStale: boolean,
): ReferenceSyncStats {
  return {
    enabledDocuments,
    materializedFiles: snapshot.files.filter(isReferenceDocumentFile).length,
    missingFiles: drift?.missingFiles.length ?? 0,
    staleFiles: drift?.staleFiles.length ?? 0,
    orphanFiles: drift?.orphanFiles.length ?? 0,
    disabledFiles: drift?.disabledFiles.length ?? 0,
    repairedFiles: drift?.repairedFiles.length ?? 0,
    repairErrors: drift?.repairErrors.length ?? 0,
    indexStale,
  };
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Runs one repair; its label lands in repairedFiles, or with the failure in repairErrors. */
export async function repairStep(
  report: ReferenceFileDriftReport,
  label: string,
  action: () => Promise<unknown>,
): Promise<void> {
  try {
    await action();
    report.repairedFiles.push(label);
  } catch (error) {
    report.repairErrors.push(`${label}: ${messageOf(error)}`);
  }
}

export interface DriftRepairInput {
  metadataStore: Pick<ContextDocumentMetadataStore, "list" | "getDocument">;
  fileManager: ReferenceFileManager;
  snapshot: ReferenceSnapshot;
  userScopeId: string;
  /** The scope's documents when the caller has them already. */
  documents?: ContextDocumentRecord[];
  /** Rewrite every enabled document's file, changed or not. */
  force?: boolean;
}

export async function repairReferenceFileDrift(input: DriftRepairInput): Promise<ReferenceFileDriftReport> {
  const { metadataStore, fileManager, snapshot, userScopeId, force = false } = input;
  const documents = input.documents ?? (await metadataStore.list(userScopeId));
  const byId = new Map(documents.map((d) => [d.documentId, d]));
  const report: ReferenceFileDriftReport = {
    missingFiles: [],
    staleFiles: [],
    orphanFiles: [],
    disabledFiles: [],
    repairedFiles: [],
    repairErrors: [],
  };

  for (const file of snapshot.files.filter(isReferenceDocumentFile)) {
    const documentId = extractDocumentIdFromPath(file.fileName);
    const document = byId.get(documentId);
    const remove = () => fileManager.removeReferenceFile(documentId);
    if (!document) {
      report.orphanFiles.push(file.fileName);
      await repairStep(report, `remove orphan ${file.fileName}`, remove);
    } else if (!document.isEnabled) {
      report.disabledFiles.push(file.fileName);
      await repairStep(report, `remove disabled ${file.fileName}`, remove);
    } else if (file.fileName !== getReferenceFileName(document)) {
      report.orphanFiles.push(file.fileName);
      await repairStep(report, `remove stale extension ${file.fileName}`, remove);
    }
  }

  for (const document of documents.filter((d) => d.isEnabled)) {
    const name = getReferenceFileName(document);
    const details = await metadataStore.getDocument(userScopeId, document.documentId);
    if (!details) continue;
    let onDisk: string | null;
    try {
      onDisk = fileManager.readReferenceFile
        ? await fileManager.readReferenceFile(details.documentId, details.rawFormat)
        : null;
    } catch (error) {
      report.repairErrors.push(`read ${name}: ${messageOf(error)}`);
      continue;
    }
    const write = () => fileManager.writeReferenceFile(details.documentId, details.content, details.rawFormat);
    if (onDisk === null) {
      report.missingFiles.push(name);
      await repairStep(report, `write missing ${name}`, write);
    } else if (force || onDisk !== details.content) {
      report.staleFiles.push(name);
      await repairStep(report, `rewrite stale ${name}`, async () => {
        await fileManager.removeReferenceFile(details.documentId);
        await write();
      });
    }
  }
  return report;
}
