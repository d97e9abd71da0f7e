// The new/edit dialog of an on-device reference document.
import { useState } from "react";
import { copy } from "../../copy/copy";
import { Modal, SelectField, Toggle } from "../settings/controls";

export interface ReferenceFormValues {
  documentId?: string;
  title: string;
  content: string;
  sourceType: string;
  isEnabled: boolean;
}

const d = copy.references.dialog;
const CATEGORIES = Object.entries(d.categories).map(([value, label]) => ({ value, label }));

export function ReferenceForm(props: {
  initial: ReferenceFormValues;
  busy: boolean;
  error: string | null;
  onSave: (values: ReferenceFormValues) => void;
  onCancel: () => void;
  onDelete?: () => void;
}) {
  const [values, setValues] = useState(props.initial);
  const editing = Boolean(values.documentId);
  const canSave = values.title.trim() !== "" && values.content.trim() !== "" && !props.busy;
  const set = (patch: Partial<ReferenceFormValues>) => setValues((v) => ({ ...v, ...patch }));
  const saveLabel = editing
    ? props.busy
      ? copy.context.mutationActionBar.updating
      : d.update
    : props.busy
      ? copy.context.mutationActionBar.creating
      : d.create;

  return (
    <Modal
      open
      locked={props.busy}
      onOpenChange={(open) => !open && props.onCancel()}
      title={editing ? d.editTitle : d.newTitle}
      description={d.description}
    >
      <form
        className="pellaro-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (canSave) props.onSave(values);
        }}
      >
        <label>
          {d.titleLabel}
          <input
            value={values.title}
            placeholder={d.titlePlaceholder}
            onChange={(e) => set({ title: e.target.value })}
          />
        </label>
        <div className="pellaro-row">
          <span>{d.categoryLabel}</span>
          <SelectField
            value={values.sourceType}
            options={CATEGORIES}
            label={d.categoryLabel}
            onChange={(sourceType) => set({ sourceType })}
          />
          <span>{d.enabled}</span>
          <Toggle checked={values.isEnabled} label={d.enabledAriaLabel} onChange={(isEnabled) => set({ isEnabled })} />
        </div>
        <label>
          {d.markdownLabel}
          <textarea
            rows={10}
            value={values.content}
            placeholder={d.contentPlaceholder}
            onChange={(e) => set({ content: e.target.value })}
          />
        </label>
        {props.error && <p className="pellaro-field-error">{props.error}</p>}
        <div className="pellaro-row pellaro-dialog-actions">
          {props.onDelete && (
            <button
              type="button"
              className="pellaro-danger-button"
              title={copy.context.mutationActionBar.deleteTitle}
              disabled={props.busy}
              onClick={props.onDelete}
            >
              {copy.common.states.delete}
            </button>
          )}
          <button type="button" disabled={props.busy} onClick={props.onCancel}>
            {copy.common.states.cancel}
          </button>
          <button type="submit" className="pellaro-primary-button" disabled={!canSave}>
            {saveLabel}
          </button>
        </div>
      </form>
    </Modal>
  );
}
