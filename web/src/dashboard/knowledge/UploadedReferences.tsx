// The on-device reference documents: list with previews, new/edit/preview/delete dialogs and the
// troubleshooting area, over the reference store. Every store call is bounded so a stuck shell
// call cannot hang the panel.
import { useCallback, useEffect, useRef, useState } from "react";
import { Eye, Pencil, Plus, Trash2 } from "lucide-react";
import { copy } from "../../copy/copy";
import type { ContextDocumentRecord } from "../../db/contextDocuments";
import {
  getContextReferenceStore,
  initContextReferenceStore,
  type ContextReferenceStore,
  type ReferenceHealth,
} from "../../references/referenceStore";
import { getReferenceFileName } from "../../references/referenceHealth";
import { DEFAULT_USER_SCOPE_ID } from "../../settings/prompts";
import { Modal, Toggle } from "../settings/controls";
import {
  DOCUMENT_CARD_BATCH_SIZE,
  REFERENCE_STORE_TIMEOUT_MS,
  messageOf,
  newDocumentId,
  previewText,
  withTimeout,
} from "./limits";
import { ReferenceForm, type ReferenceFormValues } from "./ReferenceForm";
import { ReferenceTroubleshooting } from "./ReferenceTroubleshooting";
import { dashboardCopy } from "../../copy/dashboardCopy";

const t = copy.references;
const SCOPE = DEFAULT_USER_SCOPE_ID;

export type StoreResolver = () => Promise<ContextReferenceStore | null>;
const defaultResolver: StoreResolver = async () => getContextReferenceStore() ?? initContextReferenceStore();

const degraded = (lastError: string): ReferenceHealth => ({
  status: "degraded",
  watcherRunning: false,
  watcherLogs: [],
  lastError,
  materializedFiles: [],
  duplicateFileGroups: [],
});

// A loading mark remembers the list load it was asked for: when a reload drops its result, the
// next pass over the cards asks again instead of leaving "Loading preview..." for good.
type Preview = { updatedAt: number } & (
  { state: "loading"; generation: number } | { state: "unavailable" } | { state: "ready"; text: string }
);

const bounded = <T,>(p: Promise<T>, message: string) => withTimeout(p, REFERENCE_STORE_TIMEOUT_MS, message);

export function UploadedReferences({ resolveStore = defaultResolver }: { resolveStore?: StoreResolver }) {
  const [documents, setDocuments] = useState<ContextDocumentRecord[]>([]);
  const [health, setHealth] = useState<ReferenceHealth | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [visible, setVisible] = useState(DOCUMENT_CARD_BATCH_SIZE);
  const [previews, setPreviews] = useState<Record<string, Preview>>({});
  const [indexing, setIndexing] = useState(false);
  const [form, setForm] = useState<{ values: ReferenceFormValues } | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [viewing, setViewing] = useState<{ title: string; content: string } | null>(null);
  const [viewError, setViewError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<ContextDocumentRecord | null>(null);
  const [busy, setBusy] = useState(false);
  const loadGeneration = useRef(0);

  /** Reloads the list and the health; gives the panel error it set (none when all went well). */
  const load = useCallback(async (): Promise<string | null> => {
    const generation = ++loadGeneration.current;
    setLoading(true);
    const store = await resolveStore();
    if (generation !== loadGeneration.current) return null;
    if (!store) {
      setDocuments([]);
      setHealth(degraded(t.errors.storeUnavailable));
      setError(t.errors.storeUnavailable);
      setLoading(false);
      return t.errors.storeUnavailable;
    }
    const [list, status] = await Promise.allSettled([
      bounded(store.listDocuments(SCOPE), t.errors.loadTimeout),
      bounded(store.getReferenceHealth(SCOPE), t.errors.healthTimeout),
    ]);
    if (generation !== loadGeneration.current) return null;
    const failures: string[] = [];
    if (list.status === "fulfilled") setDocuments(list.value);
    else {
      setDocuments([]);
      failures.push(t.errors.loadDocuments(messageOf(list.reason, String(list.reason))));
    }
    if (status.status === "fulfilled") setHealth(status.value);
    else {
      const message = messageOf(status.reason, String(status.reason));
      setHealth(degraded(message));
      failures.push(t.errors.readHealth(message));
    }
    const loadError = failures.length ? failures.join(" ") : null;
    setError(loadError);
    setLoading(false);
    return loadError;
  }, [resolveStore]);

  useEffect(() => {
    void load();
  }, [load]);

  // Previews of the cards on screen, made again when a document's updatedAt moves on.
  const shown = documents.slice(0, visible);
  const previewsRef = useRef(previews);
  previewsRef.current = previews;
  useEffect(() => {
    const generation = loadGeneration.current;
    const wanted = shown.filter((d) => {
      const preview = previewsRef.current[d.documentId];
      if (preview?.updatedAt !== d.updatedAt) return true;
      return preview.state === "loading" && preview.generation !== generation;
    });
    if (wanted.length === 0) return;
    setPreviews((old) => {
      const next = { ...old };
      for (const d of wanted) next[d.documentId] = { state: "loading", updatedAt: d.updatedAt, generation };
      return next;
    });
    void (async () => {
      const store = await resolveStore();
      await Promise.all(
        wanted.map(async (d) => {
          let preview: Preview = { state: "unavailable", updatedAt: d.updatedAt };
          if (store) {
            try {
              const full = await bounded(store.getDocument(SCOPE, d.documentId), t.errors.previewTimeout);
              if (full) preview = { state: "ready", text: previewText(full.content), updatedAt: d.updatedAt };
            } catch {
              // stays unavailable
            }
          }
          if (generation !== loadGeneration.current) return; // the list changed meanwhile
          setPreviews((old) => ({ ...old, [d.documentId]: preview }));
        }),
      );
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [documents, visible, resolveStore]);

  // A change, then a reload. The reload sets the panel error from its own result, so the action's
  // failure is put back after it: a failed delete, toggle or index must not read as success.
  const run = async (action: (store: ContextReferenceStore) => Promise<unknown>) => {
    const store = await resolveStore();
    if (!store) return setError(t.errors.storeUnavailable);
    let failure: string | null = null;
    try {
      await action(store);
    } catch (e) {
      failure = messageOf(e, copy.errors.generic);
    }
    const loadError = await load();
    if (failure) setError([failure, loadError].filter(Boolean).join(" "));
  };

  const openEdit = async (doc: ContextDocumentRecord) => {
    setFormError(null);
    const store = await resolveStore();
    if (!store) return setError(dashboardCopy.references.notConfigured);
    try {
      const full = await bounded(store.getDocument(SCOPE, doc.documentId), t.errors.previewTimeout);
      if (!full) return setError(dashboardCopy.references.documentGone);
      setForm({
        values: {
          documentId: full.documentId,
          title: full.title,
          content: full.content,
          sourceType: full.sourceType,
          isEnabled: full.isEnabled,
        },
      });
    } catch (e) {
      setError(messageOf(e, dashboardCopy.references.documentGone));
    }
  };

  const openPreview = async (doc: ContextDocumentRecord) => {
    setViewError(null);
    setViewing({ title: doc.title, content: "" });
    const store = await resolveStore();
    if (!store) return setViewError(t.errors.storeUnavailable);
    try {
      const full = await bounded(store.getDocument(SCOPE, doc.documentId), t.errors.previewTimeout);
      if (!full) setViewError(dashboardCopy.references.documentGone);
      else setViewing({ title: full.title, content: full.content });
    } catch (e) {
      setViewError(messageOf(e, t.errors.documentLoadFailure));
    }
  };

  const save = async (values: ReferenceFormValues, documentId: string) => {
    const store = await resolveStore();
    if (!store) return setFormError(dashboardCopy.references.notConfigured);
    setBusy(true);
    try {
      await store.upsertDocument({
        documentId,
        userScopeId: SCOPE,
        title: values.title.trim(),
        content: values.content.trim(),
        sourceType: values.sourceType,
        rawFormat: "markdown",
        isEnabled: values.isEnabled,
      });
      setForm(null);
      await load();
    } catch (e) {
      setFormError(messageOf(e, copy.errors.generic));
    } finally {
      setBusy(false);
    }
  };

  const remove = async (documentId: string) => {
    setBusy(true);
    await run((store) => store.deleteDocument(SCOPE, documentId));
    setBusy(false);
  };

  const remaining = documents.length - shown.length;

  return (
    <section className="pellaro-card pellaro-knowledge" aria-label={t.page.title}>
      <h2>{t.page.title}</h2>
      <p className="pellaro-muted">{t.page.description}</p>
      {error && (
        <p className="pellaro-field-error" role="alert">
          {error}
        </p>
      )}

      <div className="pellaro-row pellaro-knowledge-header">
        <h3>{t.list.savedDocuments(documents.length)}</h3>
        <button
          type="button"
          className="pellaro-secondary-button"
          aria-label={t.list.newReferenceAriaLabel}
          onClick={() => {
            setFormError(null);
            setForm({ values: { title: "", content: "", sourceType: "note", isEnabled: true } });
          }}
        >
          <Plus size={14} aria-hidden /> {copy.context.actions.new}
        </button>
      </div>

      {loading && documents.length === 0 && <p className="pellaro-muted">{t.list.loadingDocuments}</p>}
      {!loading && documents.length === 0 && <p className="pellaro-muted">{t.list.noReferences}</p>}

      <ul className="pellaro-card-list">
        {shown.map((doc) => {
          const preview = previews[doc.documentId];
          const meta = [
            doc.sourceType,
            doc.rawFormat,
            doc.updatedAt ? new Date(doc.updatedAt).toLocaleDateString() : "",
          ]
            .filter(Boolean)
            .join(" · ");
          return (
            <li key={doc.documentId} className="pellaro-knowledge-card" data-testid="reference-card">
              <div className="pellaro-row">
                <strong>{doc.title}</strong>
                <Toggle
                  checked={doc.isEnabled}
                  label={t.list.toggleAriaLabel(doc.title)}
                  onChange={() => void run((store) => store.setDocumentEnabled(SCOPE, doc.documentId, !doc.isEnabled))}
                />
              </div>
              <div className="pellaro-muted">{meta}</div>
              <div className="pellaro-preview-box" aria-label={t.preview.label}>
                {!preview || preview.state === "loading"
                  ? t.preview.loading
                  : preview.state === "unavailable"
                    ? t.preview.unavailable
                    : preview.text || t.preview.empty}
              </div>
              <div className="pellaro-row pellaro-card-actions">
                <button
                  type="button"
                  aria-label={t.list.previewAriaLabel(doc.title)}
                  onClick={() => void openPreview(doc)}
                >
                  <Eye size={14} aria-hidden /> {copy.context.actions.preview}
                </button>
                <button type="button" aria-label={t.list.editAriaLabel(doc.title)} onClick={() => void openEdit(doc)}>
                  <Pencil size={14} aria-hidden /> {copy.context.actions.edit}
                </button>
                <button type="button" aria-label={t.list.deleteAriaLabel(doc.title)} onClick={() => setDeleting(doc)}>
                  <Trash2 size={14} aria-hidden /> {copy.context.actions.delete}
                </button>
              </div>
            </li>
          );
        })}
      </ul>
      {remaining > 0 && (
        <button
          type="button"
          className="pellaro-secondary-button"
          onClick={() => setVisible((v) => v + DOCUMENT_CARD_BATCH_SIZE)}
        >
          {t.list.showMore(remaining)}
        </button>
      )}

      <ReferenceTroubleshooting
        health={health}
        indexing={indexing}
        onIndex={async () => {
          setIndexing(true);
          await run((store) => store.indexEnabledDocuments(SCOPE));
          setIndexing(false);
        }}
        onRefresh={() => void load()}
        titleOf={(fileName) => documents.find((d) => getReferenceFileName(d) === fileName)?.title}
      />

      {form && (
        <ReferenceForm
          initial={form.values}
          busy={busy}
          error={formError}
          onCancel={() => !busy && setForm(null)}
          onSave={(values) => void save(values, values.documentId ?? newDocumentId())}
          onDelete={
            form.values.documentId
              ? () => {
                  const id = form.values.documentId!;
                  setForm(null);
                  void remove(id);
                }
              : undefined
          }
        />
      )}

      <Modal
        open={viewing !== null}
        onOpenChange={(open) => !open && setViewing(null)}
        title={t.preview.title}
        description={t.preview.description}
      >
        {viewError ? (
          <p className="pellaro-field-error">{viewError}</p>
        ) : (
          <>
            <h3>{viewing?.title}</h3>
            <pre className="pellaro-preview-full">{viewing?.content}</pre>
          </>
        )}
      </Modal>

      <Modal
        open={deleting !== null}
        locked={busy}
        onOpenChange={(open) => !open && setDeleting(null)}
        title={copy.context.deleteDialog.title(t.list.itemType)}
        description={copy.context.deleteDialog.description(deleting?.title ?? "")}
      >
        <div className="pellaro-row pellaro-dialog-actions">
          <button type="button" disabled={busy} onClick={() => setDeleting(null)}>
            {copy.common.states.cancel}
          </button>
          <button
            type="button"
            className="pellaro-danger-button"
            disabled={busy}
            onClick={() => {
              const id = deleting!.documentId;
              void remove(id).then(() => setDeleting(null));
            }}
          >
            {busy ? copy.context.deleteDialog.deleting : copy.common.states.delete}
          </button>
        </div>
      </Modal>
    </section>
  );
}
