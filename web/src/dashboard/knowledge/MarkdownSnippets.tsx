// The cloud snippets: list, include/exclude switch, re-index, new/edit dialog and delete, over the
// backend. Snippet text is shown only through the sanitising Markdown view.
import { useCallback, useEffect, useState } from "react";
import { Cloud, Pencil, Plus, RotateCw, Trash2 } from "lucide-react";
import { contextApi, SNIPPET_SOURCE_LABELS, type ContextApi, type Snippet } from "../../api/context";
import { Markdown } from "../../ui/Markdown";
import { Modal, Toggle } from "../settings/controls";
import { copy } from "../../copy/copy";
import { dashboardCopy } from "../../copy/dashboardCopy";
import { SNIPPET_CARD_BATCH_SIZE, messageOf } from "./limits";

const t = dashboardCopy.snippets;

/** How each index state of a snippet is shown; a snippet without one counts as "pending". */
export const INDEX_STATUS_CONFIG: Record<string, { label: string }> = {
  indexed: { label: t.indexStatus.indexed },
  pending: { label: t.indexStatus.pending },
  failed: { label: t.indexStatus.failed },
};

interface Editing {
  snippetId?: string;
  title: string;
  markdown: string;
}

export function MarkdownSnippets({ api = contextApi() }: { api?: ContextApi }) {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [visible, setVisible] = useState(SNIPPET_CARD_BATCH_SIZE);
  const [updating, setUpdating] = useState<Set<string>>(new Set());
  const [retrying, setRetrying] = useState<Set<string>>(new Set());
  const [editing, setEditing] = useState<Editing | null>(null);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      setSnippets(await api.listSnippets());
      setError(null);
    } catch (e) {
      setError(messageOf(e, t.errors.loadFallback));
    } finally {
      setLoading(false);
    }
  }, [api]);

  useEffect(() => {
    void load();
  }, [load]);

  const mark = (set: typeof setUpdating, id: string, on: boolean) =>
    set((old) => {
      const next = new Set(old);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const toggle = async (snippet: Snippet) => {
    mark(setUpdating, snippet.snippetId, true);
    try {
      await api.setSnippetEnabled(snippet.snippetId, !snippet.isEnabled);
      setSnippets((list) =>
        list.map((s) => (s.snippetId === snippet.snippetId ? { ...s, isEnabled: !snippet.isEnabled } : s)),
      );
      setError(null);
    } catch (e) {
      setError(messageOf(e, t.errors.toggle));
    } finally {
      mark(setUpdating, snippet.snippetId, false);
    }
  };

  const retry = async (snippet: Snippet) => {
    mark(setRetrying, snippet.snippetId, true);
    try {
      await api.reindexSnippet(snippet.snippetId);
      await load();
    } catch (e) {
      setError(messageOf(e, t.errors.reindex));
    } finally {
      mark(setRetrying, snippet.snippetId, false);
    }
  };

  const remove = async (snippet: Snippet) => {
    let failure: string | null = null;
    try {
      await api.deleteSnippet(snippet.snippetId);
    } catch (e) {
      failure = messageOf(e, t.errors.remove);
    }
    await load(); // reloaded whatever the answer was
    if (failure) setError(failure);
  };

  const save = async () => {
    if (!editing) return;
    setSaving(true);
    setSaveError(null);
    try {
      if (editing.snippetId) await api.updateSnippet(editing.snippetId, editing.title, editing.markdown);
      else await api.createSnippet(editing.title, editing.markdown);
      setEditing(null);
      await load();
    } catch (e) {
      setSaveError(messageOf(e, t.errors.saveFallback));
    } finally {
      setSaving(false);
    }
  };

  const add = () => {
    setSaveError(null);
    setEditing({ title: "", markdown: "" });
  };
  const addButton = (
    <button type="button" className="pellaro-secondary-button" onClick={add}>
      <Plus size={14} aria-hidden /> {t.add}
    </button>
  );
  const shown = snippets.slice(0, visible);
  const remaining = snippets.length - shown.length;
  const canSave = editing !== null && editing.title.trim() !== "" && editing.markdown.trim() !== "" && !saving;

  return (
    <section className="pellaro-card pellaro-knowledge" aria-label={t.bannerTag}>
      <div className="pellaro-notice">
        <Cloud size={14} aria-hidden /> <strong>{t.bannerTitle}</strong>{" "}
        <span className="pellaro-tag">{t.bannerTag}</span>
        <p className="pellaro-muted">{t.bannerText}</p>
      </div>
      {error && (
        <p className="pellaro-field-error" role="alert">
          {error}
        </p>
      )}
      {loading && snippets.length === 0 ? (
        <p className="pellaro-muted">{t.loading}</p>
      ) : snippets.length === 0 ? (
        <div>
          <p className="pellaro-muted">{t.empty}</p>
          {addButton}
        </div>
      ) : (
        <>
          <div className="pellaro-row pellaro-knowledge-header">
            <span>{t.count(snippets.length)}</span>
            {addButton}
          </div>
          <ul className="pellaro-card-list">
            {shown.map((s) => {
              const status = s.indexStatus ?? "pending";
              const isRetrying = retrying.has(s.snippetId);
              return (
                <li key={s.snippetId} className="pellaro-knowledge-card" data-testid="snippet-card">
                  <div className="pellaro-row">
                    <strong>{s.title}</strong>
                    <span className="pellaro-tag">
                      {SNIPPET_SOURCE_LABELS[s.sourceType as keyof typeof SNIPPET_SOURCE_LABELS] ?? s.sourceType}
                    </span>
                    <span className="pellaro-tag">
                      {isRetrying ? t.retrying : (INDEX_STATUS_CONFIG[status]?.label ?? status)}
                    </span>
                    <span className="pellaro-tag">{s.isEnabled ? t.inContext : t.excluded}</span>
                    <Toggle
                      checked={s.isEnabled}
                      label={s.isEnabled ? t.exclude : t.include}
                      disabled={updating.has(s.snippetId)}
                      onChange={() => void toggle(s)}
                    />
                  </div>
                  {status === "failed" && s.indexError && <p className="pellaro-field-error">{s.indexError}</p>}
                  <Markdown text={s.markdown} />
                  <div className="pellaro-row pellaro-card-actions">
                    {status === "failed" && (
                      <button type="button" disabled={isRetrying} onClick={() => void retry(s)}>
                        <RotateCw size={14} aria-hidden /> {t.retry}
                      </button>
                    )}
                    <button
                      type="button"
                      aria-label={t.edit}
                      onClick={() => {
                        setSaveError(null);
                        setEditing({ snippetId: s.snippetId, title: s.title, markdown: s.markdown });
                      }}
                    >
                      <Pencil size={14} aria-hidden /> {t.edit}
                    </button>
                    <button type="button" aria-label={t.remove} onClick={() => void remove(s)}>
                      <Trash2 size={14} aria-hidden /> {t.remove}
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
              onClick={() => setVisible((v) => v + SNIPPET_CARD_BATCH_SIZE)}
            >
              {t.showMore(remaining)}
            </button>
          )}
          {addButton}
        </>
      )}

      <Modal
        open={editing !== null}
        onOpenChange={(open) => !open && setEditing(null)}
        title={editing?.snippetId ? t.editTitle : t.newTitle}
        description={t.dialogDescription}
      >
        <form
          className="pellaro-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (canSave) void save();
          }}
        >
          <label>
            {t.titleLabel}
            <input
              value={editing?.title ?? ""}
              placeholder={t.titlePlaceholder}
              onChange={(e) => setEditing((v) => v && { ...v, title: e.target.value })}
            />
          </label>
          <label>
            {t.markdownLabel}
            <textarea
              rows={10}
              value={editing?.markdown ?? ""}
              placeholder={t.markdownPlaceholder}
              onChange={(e) => setEditing((v) => v && { ...v, markdown: e.target.value })}
            />
          </label>
          {saveError && <p className="pellaro-field-error">{saveError}</p>}
          <div className="pellaro-row pellaro-dialog-actions">
            <button type="button" onClick={() => setEditing(null)}>
              {copy.common.states.cancel}
            </button>
            <button type="submit" className="pellaro-primary-button" disabled={!canSave}>
              {saving ? t.saving : t.save}
            </button>
          </div>
        </form>
      </Modal>
    </section>
  );
}
