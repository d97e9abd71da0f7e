// The reference store: the user's reference documents as metadata rows (context_documents),
// as files in the references folder and in grepai's index, kept in step; and the one shared
// store of this window.
import {
  createContextDocumentMetadataStore,
  type ContextDocumentDetails,
  type ContextDocumentInput,
  type ContextDocumentMetadataStore,
  type ContextDocumentRecord,
} from "../db/contextDocuments";
import type { ReferenceDuplicateGroup, ReferenceDocumentInfo, ReferenceSnapshot } from "../shell/commands";
import {
  createGrepaiLifecycleManager,
  type GrepaiLifecycleManager,
  type GrepaiStatus,
  type WatcherLogLine,
} from "./grepaiLifecycle";
import { shellExecute, shellSpawn } from "./grepaiShell";
import { createShellReferenceFileManager, getReferencesDir, type ReferenceFileManager } from "./referenceFiles";
import {
  EMPTY_REFERENCE_SNAPSHOT,
  buildReferenceSyncStats,
  extractDocumentIdFromPath,
  extractReferenceIndexStats,
  isCorruptReferenceIndex,
  isReferenceIndexStale,
  repairReferenceFileDrift,
  type ReferenceFileDriftReport,
  type ReferenceIndexStats,
  type ReferenceSyncStats,
} from "./referenceHealth";
import { createWatcherClaim } from "./watcherClaim";

export interface ReferenceExcerpt {
  excerptId: string;
  documentId: string;
  title: string;
  content: string;
  score: number;
  sourceType: string;
}

export interface ReferenceHealth {
  status: GrepaiStatus;
  lastIndexedAt?: number;
  lastError?: string;
  watcherRunning: boolean;
  watcherLogs: WatcherLogLine[];
  materializedFiles: ReferenceDocumentInfo[];
  duplicateFileGroups: ReferenceDuplicateGroup[];
  fileDrift?: ReferenceFileDriftReport;
  syncStats?: ReferenceSyncStats;
  indexStats?: ReferenceIndexStats;
}

export interface ContextReferenceStore {
  search(userScopeId: string, query: string, limit: number): Promise<ReferenceExcerpt[]>;
  upsertDocument(document: ContextDocumentInput): Promise<void>;
  listDocuments(userScopeId: string): Promise<ContextDocumentRecord[]>;
  getDocument(userScopeId: string, documentId: string): Promise<ContextDocumentDetails | null>;
  setDocumentEnabled(userScopeId: string, documentId: string, isEnabled: boolean): Promise<void>;
  deleteDocument(userScopeId: string, documentId: string): Promise<void>;
  indexEnabledDocuments(userScopeId: string): Promise<void>;
  getReferenceHealth(userScopeId?: string): Promise<ReferenceHealth>;
}

export const STALE_INDEX_ERROR = "Reference index is older than the materialized files on disk.";
export const DRIFT_REPAIR_ERROR = "Uploaded-reference files could not be reconciled with SQLite metadata.";

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function createGrepaiReferenceStore(
  grepaiManager: GrepaiLifecycleManager,
  metadataStore: ContextDocumentMetadataStore,
  fileManager: ReferenceFileManager,
  now: () => number = Date.now,
): ContextReferenceStore {
  const takeSnapshot = async (): Promise<ReferenceSnapshot> =>
    fileManager.getReferenceSnapshot ? fileManager.getReferenceSnapshot() : EMPTY_REFERENCE_SNAPSHOT;
  // Log lines up to this time have been answered by an index repair already; the log keeps
  // them for a while, and they must not delete the rebuilt index again.
  let corruptionHandledUntil = -Infinity;

  return {
    async search(_userScopeId, query, limit) {
      const hits = await grepaiManager.search(query, limit);
      const documents = new Map<string, Promise<ContextDocumentRecord | null>>();
      const excerpts: ReferenceExcerpt[] = [];
      for (const hit of hits) {
        const documentId = extractDocumentIdFromPath(hit.path);
        if (!documentId) continue;
        if (!documents.has(documentId)) documents.set(documentId, metadataStore.getByDocumentId(documentId));
        const document = await documents.get(documentId);
        if (!document || !document.isEnabled) continue;
        excerpts.push({
          excerptId: `${documentId}-${excerpts.length}`,
          documentId,
          title: document.title,
          content: hit.content,
          score: hit.score,
          sourceType: document.sourceType,
        });
      }
      return excerpts;
    },

    async upsertDocument(document) {
      await metadataStore.upsert(document);
      await fileManager.removeReferenceFile(document.documentId);
      if (document.isEnabled) {
        await fileManager.writeReferenceFile(document.documentId, document.content, document.rawFormat);
      }
      await grepaiManager.refreshWatcher();
    },

    listDocuments: (userScopeId) => metadataStore.list(userScopeId),
    getDocument: (userScopeId, documentId) => metadataStore.getDocument(userScopeId, documentId),

    async setDocumentEnabled(userScopeId, documentId, isEnabled) {
      await metadataStore.setEnabled(userScopeId, documentId, isEnabled);
      await fileManager.removeReferenceFile(documentId);
      if (isEnabled) {
        const document = await metadataStore.getDocument(userScopeId, documentId);
        if (document) await fileManager.writeReferenceFile(documentId, document.content, document.rawFormat);
      }
      await grepaiManager.refreshWatcher();
    },

    async deleteDocument(userScopeId, documentId) {
      await metadataStore.remove(userScopeId, documentId);
      await fileManager.removeReferenceFile(documentId);
      await grepaiManager.refreshWatcher();
    },

    async indexEnabledDocuments(userScopeId) {
      await repairReferenceFileDrift({
        metadataStore,
        fileManager,
        snapshot: await takeSnapshot(),
        userScopeId,
        force: true,
      });
      await fileManager.repairReferenceIndex?.();
      await grepaiManager.refreshWatcher();
    },

    async getReferenceHealth(userScopeId) {
      const lines: WatcherLogLine[] = [];
      const log = (message: string) => lines.push({ timestamp: now(), stream: "lifecycle", message });

      let health = await grepaiManager.checkHealth();
      const unanswered = health.watcherLogs.filter((l) => l.timestamp > corruptionHandledUntil);
      if (fileManager.repairReferenceIndex && isCorruptReferenceIndex(health.lastError, unanswered)) {
        try {
          const removed = await fileManager.repairReferenceIndex();
          log(
            removed.length
              ? `Repaired corrupt reference index by removing ${removed.join(", ")}`
              : "Corrupt reference index detected; no local index files needed removal",
          );
          await grepaiManager.refreshWatcher();
          corruptionHandledUntil = now();
          health = await grepaiManager.checkHealth();
        } catch (error) {
          log(`Failed to repair corrupt reference index: ${messageOf(error)}`);
        }
      }

      let snapshot = await takeSnapshot();
      let fileDrift: ReferenceFileDriftReport | undefined;
      let enabledDocuments = 0;
      let driftFailed = false;
      if (userScopeId !== undefined && fileManager.readReferenceFile) {
        try {
          const documents = await metadataStore.list(userScopeId);
          enabledDocuments = documents.filter((d) => d.isEnabled).length;
          fileDrift = await repairReferenceFileDrift({ metadataStore, fileManager, snapshot, userScopeId, documents });
          if (fileDrift.repairedFiles.length > 0) {
            log(`Repaired reference file drift: ${fileDrift.repairedFiles.join(", ")}`);
            await grepaiManager.refreshWatcher();
            health = await grepaiManager.checkHealth();
            snapshot = await takeSnapshot();
          }
          if (fileDrift.repairErrors.length > 0) {
            driftFailed = true;
            log(`Reference file drift repair failed: ${fileDrift.repairErrors.join(", ")}`);
          }
        } catch (error) {
          driftFailed = true;
          log(`Reference file drift repair failed: ${messageOf(error)}`);
        }
      }

      const indexStale = isReferenceIndexStale(snapshot, health.lastIndexedAt);
      let status = health.status;
      if (status === "ready" && (indexStale || driftFailed)) status = "degraded";
      let lastError = health.lastError;
      if (indexStale) lastError = STALE_INDEX_ERROR;
      if (driftFailed) lastError = DRIFT_REPAIR_ERROR;
      const watcherLogs = [...health.watcherLogs, ...lines];

      return {
        status,
        lastIndexedAt: health.lastIndexedAt,
        lastError,
        watcherRunning: health.watcherRunning,
        watcherLogs,
        materializedFiles: snapshot.files,
        duplicateFileGroups: snapshot.duplicateFileGroups,
        fileDrift,
        syncStats:
          userScopeId !== undefined
            ? buildReferenceSyncStats(enabledDocuments, snapshot, fileDrift, indexStale)
            : undefined,
        indexStats: extractReferenceIndexStats(watcherLogs),
      };
    },
  };
}

// --- the shared store of this window

let sharedStore: ContextReferenceStore | null = null;
let building: Promise<ContextReferenceStore | null> | null = null;

async function buildSharedStore(): Promise<ContextReferenceStore | null> {
  try {
    const root = await getReferencesDir();
    const grepai = createGrepaiLifecycleManager(root, shellExecute, shellSpawn, { claim: createWatcherClaim(root) });
    const store = createGrepaiReferenceStore(
      grepai,
      createContextDocumentMetadataStore(),
      createShellReferenceFileManager(),
    );
    grepai
      .initialize()
      .catch((error) => console.warn("[ContextReference] grepai init failed, search may be degraded:", error));
    return store;
  } catch (error) {
    console.error("[ContextReference] Failed to build reference store:", error);
    return null;
  }
}

/** Builds the shared store unless it exists; callers during a build share that build. */
export function initContextReferenceStore(): Promise<ContextReferenceStore | null> {
  if (sharedStore) return Promise.resolve(sharedStore);
  building ??= buildSharedStore().then((store) => {
    sharedStore = store;
    building = null;
    return store;
  });
  return building;
}

/** The shared store, or null when it has not been built (never builds). */
export function getContextReferenceStore(): ContextReferenceStore | null {
  return sharedStore;
}

/** The shared store, built first when needed. */
export function resolveContextReferenceStore(): Promise<ContextReferenceStore | null> {
  return initContextReferenceStore();
}

/** Forgets the shared store (tests only). */
export function resetContextReferenceStoreForTests(): void {
  sharedStore = null;
  building = null;
}
