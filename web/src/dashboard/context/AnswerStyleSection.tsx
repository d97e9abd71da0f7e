// Answer styles: the built-in "Default" card, the service's styles and the user's own.
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";
import type { CustomAnswerStyle } from "../../answer/answerStyles";
import type { useAnswerStyles } from "../../answer/useAnswerStyles";
import { copy } from "../../copy/copy";
import { dashboardCopy } from "../../copy/dashboardCopy";
import { markOnboardingStep } from "../../settings/onboarding";
import {
  ContextDeleteConfirmDialog,
  ContextDialog,
  ContextEntityCard,
  ContextSectionHeader,
  MutationDialogActionBar,
  PromptPreviewDialog,
  promptCardParts,
} from "./kit";

const t = copy.context.answerStyle;
const a = copy.context.actions;

export const DEFAULT_ANSWER_STYLE_CARD = {
  id: "default",
  name: copy.answerStyles.presets.defaultCard.name,
  description: copy.answerStyles.presets.defaultCard.description,
};

export interface AnswerStyleItem {
  source: "default-mode" | "default" | "custom";
  id: string | number;
  name: string;
  description: string;
  prompt: string;
  selected: boolean;
  record?: CustomAnswerStyle;
}

type Hook = ReturnType<typeof useAnswerStyles>;

export function answerStyleItems(
  hook: Pick<Hook, "defaultAnswerStyles" | "customAnswerStyles" | "activeSelection">,
): AnswerStyleItem[] {
  const sel = hook.activeSelection;
  return [
    {
      source: "default-mode",
      ...DEFAULT_ANSWER_STYLE_CARD,
      prompt: DEFAULT_ANSWER_STYLE_CARD.description,
      selected: sel === null,
    },
    ...hook.defaultAnswerStyles.map((d) => ({
      source: "default" as const,
      id: d.id,
      name: d.name,
      description: d.description,
      prompt: d.prompt,
      selected: sel?.source === "default" && sel.id === d.id,
    })),
    ...hook.customAnswerStyles.map((c) => ({
      source: "custom" as const,
      id: c.id,
      name: c.name,
      description: c.description?.trim() ? c.description : c.prompt,
      prompt: c.prompt,
      selected: sel?.source === "custom" && sel.id === c.id,
      record: c,
    })),
  ];
}

interface Form {
  mode: "create" | "edit";
  id?: number;
  name: string;
  description: string;
  prompt: string;
}
const EMPTY: Form = { mode: "create", name: "", description: "", prompt: "" };
const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export function AnswerStyleSection({ hook }: { hook: Hook }) {
  const [form, setForm] = useState<Form | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [preview, setPreview] = useState<AnswerStyleItem | null>(null);
  const [toDelete, setToDelete] = useState<AnswerStyleItem | null>(null);
  const [deleting, setDeleting] = useState(false);
  const items = useMemo(() => answerStyleItems(hook), [hook]);
  const editing = form?.mode === "edit";

  const select = (item: AnswerStyleItem) => {
    if (item.source === "default-mode") hook.handleSelectDefaultAnswerMode();
    else if (item.source === "default") hook.handleSelectDefaultAnswerStyle(String(item.id));
    else hook.handleSelectCustomAnswerStyle(Number(item.id));
    markOnboardingStep("set_answer_style");
  };

  const close = () => !saving && setForm(null);

  const save = async () => {
    if (!form) return;
    const description = form.description.trim();
    const fields = { name: form.name.trim(), prompt: form.prompt.trim(), ...(description ? { description } : {}) };
    setSaving(true);
    setError(null);
    try {
      if (editing) {
        if (form.id === undefined) throw new Error(t.missingIdError);
        await hook.handleUpdateAnswerStyle(form.id, fields);
      } else {
        await hook.handleCreateAnswerStyle(fields);
        markOnboardingStep("set_answer_style");
      }
      setForm(null);
    } catch (err) {
      setError(messageOf(err, t.saveFailure));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: number | undefined) => {
    if (id === undefined) return;
    setSaving(true);
    try {
      await hook.handleDeleteAnswerStyle(id);
      setForm(null);
    } catch (err) {
      setError(messageOf(err, t.deleteFailure));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await hook.handleDeleteAnswerStyle(Number(toDelete.id));
    } catch (err) {
      console.error("Failed to delete answer style:", err);
    } finally {
      setDeleting(false);
      setToDelete(null);
    }
  };

  const shownError = error ?? hook.error;
  return (
    <section className="pellaro-context-section">
      <ContextSectionHeader
        label={t.sectionTitle}
        action={
          <button type="button" onClick={() => setForm({ ...EMPTY })}>
            <Plus size={14} /> {a.new}
          </button>
        }
      />
      {shownError && (
        <p className="pellaro-error" role="alert">
          {shownError}
        </p>
      )}
      <div className="pellaro-card-list">
        {items.length === 0 && !hook.isLoading ? (
          <p className="pellaro-muted">{t.empty}</p>
        ) : (
          items.map((item) => (
            <ContextEntityCard
              key={`${item.source}:${item.id}`}
              title={item.name}
              description={item.description}
              metadata={item.record?.updated_at}
              selected={item.selected}
              onSelect={() => select(item)}
              {...promptCardParts({
                selected: item.selected,
                custom: item.source === "custom",
                onPreview: () => setPreview(item),
                ...(item.record && {
                  onEdit: () =>
                    setForm({
                      mode: "edit",
                      id: item.record!.id,
                      name: item.record!.name,
                      description: item.record!.description ?? "",
                      prompt: item.record!.prompt,
                    }),
                  onDelete: () => setToDelete(item),
                }),
              })}
            />
          ))
        )}
      </div>

      <ContextDialog
        open={form !== null}
        onClose={close}
        title={editing ? t.editTitle : t.newTitle}
        description={t.dialogDescription}
      >
        <input
          className="pellaro-input"
          aria-label={dashboardCopy.context.nameLabel}
          placeholder={t.namePlaceholder}
          value={form?.name ?? ""}
          onChange={(e) => form && setForm({ ...form, name: e.target.value })}
        />
        <input
          className="pellaro-input"
          aria-label={dashboardCopy.context.descriptionLabel}
          placeholder={t.descriptionPlaceholder}
          value={form?.description ?? ""}
          onChange={(e) => form && setForm({ ...form, description: e.target.value })}
        />
        <textarea
          className="pellaro-input"
          aria-label={dashboardCopy.context.promptLabel}
          rows={6}
          placeholder={t.promptPlaceholder}
          value={form?.prompt ?? ""}
          onChange={(e) => form && setForm({ ...form, prompt: e.target.value })}
        />
        <MutationDialogActionBar
          mode={editing ? "edit" : "create"}
          saving={saving}
          canSave={Boolean(form?.name.trim() && form?.prompt.trim())}
          onCancel={close}
          onSave={() => void save()}
          onDelete={editing ? () => void remove(form?.id) : undefined}
        />
      </ContextDialog>

      <PromptPreviewDialog
        preview={preview}
        onClose={() => setPreview(null)}
        title={t.previewTitle}
        description={preview?.source === "custom" ? t.customPreviewDescription : t.defaultPreviewDescription}
        typeLabel={preview?.source === "custom" ? t.customType : t.defaultType}
      />

      <ContextDeleteConfirmDialog
        open={toDelete !== null}
        itemType={t.itemType}
        itemName={toDelete?.name ?? ""}
        deleting={deleting}
        onCancel={() => setToDelete(null)}
        onConfirm={() => void confirmDelete()}
      />
    </section>
  );
}
