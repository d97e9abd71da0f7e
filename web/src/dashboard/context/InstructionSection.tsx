// The instruction library: default and custom instructions as cards, search, select, and
// the create/edit, preview and delete dialogs. Prompts and names are plain text.
import { Plus } from "lucide-react";
import { useMemo, useState } from "react";
import type { CustomInstruction } from "../../answer/instructions";
import type { useInstructions } from "../../answer/useInstructions";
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

const t = copy.context.instructions;
const a = copy.context.actions;

export interface InstructionItem {
  source: "default" | "custom";
  id: string | number;
  name: string;
  prompt: string;
  metadata: string;
  selected: boolean;
  record?: CustomInstruction;
}

type Hook = ReturnType<typeof useInstructions>;

const matches = (needle: string, ...texts: string[]) => texts.some((x) => x.toLowerCase().includes(needle));

/** Defaults first, then the custom ones newest first, both filtered by name or prompt. */
export function instructionItems(
  hook: Pick<Hook, "defaultInstructions" | "customInstructions" | "activeSelection">,
  search: string,
): InstructionItem[] {
  const needle = search.trim().toLowerCase();
  const sel = hook.activeSelection;
  const defaults: InstructionItem[] = hook.defaultInstructions.map((d) => ({
    source: "default",
    id: d.id,
    name: d.name,
    prompt: d.prompt,
    metadata: t.defaultMetadata,
    selected: sel?.source === "default" && sel.id === d.id,
  }));
  const custom: InstructionItem[] = [...hook.customInstructions].reverse().map((c) => ({
    source: "custom",
    id: c.id,
    name: c.name,
    prompt: c.prompt,
    metadata: c.created_at,
    selected: sel?.source === "custom" && sel.id === c.id,
    record: c,
  }));
  return [...defaults, ...custom].filter((i) => !needle || matches(needle, i.name, i.prompt));
}

interface Form {
  mode: "create" | "edit";
  id?: number;
  name: string;
  prompt: string;
}
const EMPTY: Form = { mode: "create", name: "", prompt: "" };
const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export function InstructionSection({ hook, onError }: { hook: Hook; onError: (message: string | null) => void }) {
  const [search, setSearch] = useState("");
  const [form, setForm] = useState<Form | null>(null);
  const [saving, setSaving] = useState(false);
  const [preview, setPreview] = useState<InstructionItem | null>(null);
  const editing = form?.mode === "edit";
  const [toDelete, setToDelete] = useState<InstructionItem | null>(null);
  const [deleting, setDeleting] = useState(false);
  const items = useMemo(() => instructionItems(hook, search), [hook, search]);

  const select = (item: InstructionItem) => {
    if (item.source === "default") hook.handleSelectDefaultInstruction(String(item.id));
    else hook.handleSelectCustomInstruction(Number(item.id));
    markOnboardingStep("select_instruction");
  };

  const close = () => {
    if (saving) return;
    setForm(null);
  };

  const save = async () => {
    if (!form) return;
    const name = form.name.trim();
    const prompt = form.prompt.trim();
    setSaving(true);
    onError(null);
    try {
      if (editing) {
        if (form.id === undefined) throw new Error(t.missingIdError);
        await hook.handleUpdateInstruction(form.id, { name, prompt });
      } else {
        await hook.handleCreateInstruction(name, prompt);
        markOnboardingStep("select_instruction");
      }
      setForm(null);
    } catch (error) {
      onError(messageOf(error, t.saveFailure));
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: number | undefined) => {
    if (id === undefined) return;
    setSaving(true);
    try {
      await hook.handleDeleteInstruction(id);
      setForm(null);
    } catch (error) {
      onError(messageOf(error, t.deleteFailure));
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    if (!toDelete) return;
    setDeleting(true);
    try {
      await hook.handleDeleteInstruction(Number(toDelete.id));
    } catch (error) {
      console.error("Failed to delete instruction:", error);
    } finally {
      setDeleting(false);
      setToDelete(null);
    }
  };

  const canSave = Boolean(form?.name.trim() && form?.prompt.trim());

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
      <input
        type="search"
        className="pellaro-input"
        placeholder={t.searchPlaceholder}
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <div className="pellaro-card-list">
        {items.length === 0 ? (
          <p className="pellaro-muted">{hook.isLoading ? t.loading : t.empty}</p>
        ) : (
          items.map((item) => (
            <ContextEntityCard
              key={`${item.source}:${item.id}`}
              title={item.name}
              description={item.prompt}
              metadata={item.metadata}
              selected={item.selected}
              onSelect={() => select(item)}
              {...promptCardParts({
                selected: item.selected,
                custom: item.source !== "default",
                onPreview: () => setPreview(item),
                ...(item.record && {
                  onEdit: () => setForm({ mode: "edit", id: item.record!.id, name: item.name, prompt: item.prompt }),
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
        <textarea
          className="pellaro-input"
          aria-label={dashboardCopy.context.promptLabel}
          rows={8}
          placeholder={t.promptPlaceholder}
          value={form?.prompt ?? ""}
          onChange={(e) => form && setForm({ ...form, prompt: e.target.value })}
        />
        <MutationDialogActionBar
          mode={editing ? "edit" : "create"}
          saving={saving}
          canSave={canSave}
          onCancel={close}
          onSave={() => void save()}
          onDelete={editing ? () => void remove(form?.id) : undefined}
        />
      </ContextDialog>

      <PromptPreviewDialog
        preview={preview}
        onClose={() => setPreview(null)}
        title={t.previewTitle}
        description={preview?.source === "default" ? t.defaultPreviewDescription : t.customPreviewDescription}
        typeLabel={preview?.source === "default" ? t.defaultType : t.customType}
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
