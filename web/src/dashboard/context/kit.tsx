// The small kit every context panel shares: cards, badges, section headers, the dialog
// action bar and the delete confirmation.
import * as Dialog from "@radix-ui/react-dialog";
import { Eye, Pencil, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { copy } from "../../copy/copy";

const bar = copy.context.mutationActionBar;
const badge = copy.context.badges;
const action = copy.context.actions;

export function ContextCardBadge({
  variant = "muted",
  children,
}: {
  variant?: "active" | "muted";
  children: ReactNode;
}) {
  return <span className={`pellaro-context-badge ${variant}`}>{children}</span>;
}

export function ContextSectionHeader({ icon, label, action }: { icon?: ReactNode; label: string; action?: ReactNode }) {
  return (
    <div className="pellaro-context-section-header">
      <h2>
        {icon}
        {label}
      </h2>
      {action}
    </div>
  );
}

export interface CardAction {
  label: string;
  onClick: () => void;
  icon?: ReactNode;
  danger?: boolean;
}

export interface ContextEntityCardProps {
  title: string;
  description?: string;
  metadata?: string;
  badges?: ReactNode;
  selected?: boolean;
  onSelect?: () => void;
  previewLabel?: string;
  previewBody?: string;
  headerControl?: ReactNode;
  actions?: CardAction[];
}

/** A clickable card when it has a select action; its action buttons never also select it. */
export function ContextEntityCard(p: ContextEntityCardProps) {
  return (
    <div
      className={`pellaro-context-card${p.selected ? " selected" : ""}${p.onSelect ? " clickable" : ""}`}
      role={p.onSelect ? "button" : undefined}
      tabIndex={p.onSelect ? 0 : undefined}
      aria-pressed={p.onSelect ? Boolean(p.selected) : undefined}
      onClick={p.onSelect}
      onKeyDown={(e) => {
        if (p.onSelect && e.target === e.currentTarget && (e.key === "Enter" || e.key === " ")) {
          e.preventDefault();
          p.onSelect();
        }
      }}
    >
      <div className="pellaro-context-card-head">
        <h3>{p.title}</h3>
        <div className="pellaro-row">
          {p.badges}
          {p.headerControl && <span onClick={(e) => e.stopPropagation()}>{p.headerControl}</span>}
        </div>
      </div>
      {p.previewLabel !== undefined ? (
        <div className="pellaro-context-preview">
          <span className="pellaro-muted">{p.previewLabel}</span>
          <p>{p.previewBody}</p>
        </div>
      ) : (
        p.description && <p className="pellaro-context-card-text">{p.description}</p>
      )}
      {p.metadata && <p className="pellaro-context-card-meta">{p.metadata}</p>}
      {p.actions && p.actions.length > 0 && (
        <div className="pellaro-row pellaro-context-card-actions">
          {p.actions.map((a) => (
            <button
              key={a.label}
              type="button"
              className={a.danger ? "pellaro-danger-text" : undefined}
              onClick={(e) => {
                e.stopPropagation();
                a.onClick();
              }}
            >
              {a.icon}
              {a.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface MutationDialogActionBarProps {
  mode: "create" | "edit";
  saving: boolean;
  canSave: boolean;
  onCancel: () => void;
  onSave: () => void;
  onDelete?: () => void;
  labels?: Partial<Record<"cancel" | "create" | "creating" | "close" | "update" | "updating", string>>;
}

export function MutationDialogActionBar({
  mode,
  saving,
  canSave,
  onCancel,
  onSave,
  onDelete,
  labels = {},
}: MutationDialogActionBarProps) {
  const l = { ...bar, ...labels };
  const create = mode === "create";
  return (
    <div className="pellaro-dialog-actions">
      <button type="button" disabled={saving} onClick={onCancel}>
        {create ? l.cancel : l.close}
      </button>
      {!create && onDelete && (
        <button
          type="button"
          className="pellaro-danger-text"
          title={bar.deleteTitle}
          aria-label={bar.deleteTitle}
          disabled={saving}
          onClick={onDelete}
        >
          <Trash2 size={14} />
        </button>
      )}
      <button type="button" className="pellaro-primary-button" disabled={!canSave || saving} onClick={onSave}>
        {create ? (saving ? l.creating : l.create) : saving ? l.updating : l.update}
      </button>
    </div>
  );
}

export function ContextDeleteConfirmDialog({
  open,
  itemType,
  itemName,
  onConfirm,
  onCancel,
  deleting,
}: {
  open: boolean;
  itemType: string;
  itemName: string;
  onConfirm: () => void;
  onCancel: () => void;
  deleting: boolean;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && !deleting && onCancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="pellaro-dialog-overlay" />
        <Dialog.Content className="pellaro-dialog">
          <Dialog.Title>{copy.context.deleteDialog.title(itemType)}</Dialog.Title>
          <Dialog.Description>{copy.context.deleteDialog.description(itemName)}</Dialog.Description>
          <div className="pellaro-dialog-actions">
            <button type="button" disabled={deleting} onClick={onCancel}>
              {copy.common.states.cancel}
            </button>
            <button type="button" className="pellaro-danger-button" disabled={deleting} onClick={onConfirm}>
              {deleting ? copy.context.deleteDialog.deleting : copy.common.states.delete}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** A dialog frame with title and description, closed by its owner (never while saving). */
export function ContextDialog({
  open,
  onClose,
  title,
  description,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="pellaro-dialog-overlay" />
        <Dialog.Content className="pellaro-dialog pellaro-dialog-wide">
          <Dialog.Title>{title}</Dialog.Title>
          <Dialog.Description>{description}</Dialog.Description>
          {children}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** The badges and actions of a prompt library card: preview always, edit and delete for the
 * user's own entries only. */
export function promptCardParts({
  selected,
  custom,
  onPreview,
  onEdit,
  onDelete,
}: {
  selected: boolean;
  custom: boolean;
  onPreview: () => void;
  onEdit?: () => void;
  onDelete?: () => void;
}): Pick<ContextEntityCardProps, "badges" | "actions"> {
  const actions: CardAction[] = [{ label: action.preview, icon: <Eye size={12} />, onClick: onPreview }];
  if (onEdit) actions.push({ label: action.edit, icon: <Pencil size={12} />, onClick: onEdit });
  if (onDelete) actions.push({ label: action.delete, icon: <Trash2 size={12} />, danger: true, onClick: onDelete });
  return {
    badges: (
      <>
        {selected && <ContextCardBadge variant="active">{badge.active}</ContextCardBadge>}
        <ContextCardBadge>{custom ? badge.custom : badge.default}</ContextCardBadge>
      </>
    ),
    actions,
  };
}

/** A read-only look at a prompt: its name, whether it is built in or the user's, the text. */
export function PromptPreviewDialog({
  preview,
  onClose,
  title,
  description,
  typeLabel,
}: {
  preview: { name: string; prompt: string } | null;
  onClose: () => void;
  title: string;
  description: string;
  typeLabel: string;
}) {
  return (
    <ContextDialog open={preview !== null} onClose={onClose} title={title} description={description}>
      <h3>{preview?.name}</h3>
      <p className="pellaro-muted">{typeLabel}</p>
      <pre className="pellaro-prompt-preview">{preview?.prompt}</pre>
    </ContextDialog>
  );
}
