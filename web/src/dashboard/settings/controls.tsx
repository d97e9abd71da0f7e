// Small form controls shared by the settings pages and the knowledge panels, over Radix primitives.
import * as RadixSwitch from "@radix-ui/react-switch";
import * as RadixSelect from "@radix-ui/react-select";
import * as RadixDialog from "@radix-ui/react-dialog";
import { Check, ChevronDown, X } from "lucide-react";
import type { ReactNode } from "react";
import { dashboardCopy } from "../../copy/dashboardCopy";
import "./settings.css";

export function Toggle(props: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label?: string;
  title?: string;
  disabled?: boolean;
}) {
  return (
    <RadixSwitch.Root
      className="pellaro-switch"
      checked={props.checked}
      onCheckedChange={props.onChange}
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
    >
      <RadixSwitch.Thumb className="pellaro-switch-thumb" />
    </RadixSwitch.Root>
  );
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
  hint?: string;
}

export function SelectField(props: {
  value: string | undefined;
  options: Option[];
  onChange: (value: string) => void;
  placeholder?: string;
  label?: string;
  disabled?: boolean;
  shown?: ReactNode;
}) {
  return (
    <RadixSelect.Root value={props.value || undefined} onValueChange={props.onChange} disabled={props.disabled}>
      <RadixSelect.Trigger className="pellaro-select" aria-label={props.label}>
        {props.shown ?? <RadixSelect.Value placeholder={props.placeholder} />}
        <ChevronDown size={14} aria-hidden />
      </RadixSelect.Trigger>
      <RadixSelect.Portal>
        <RadixSelect.Content className="pellaro-popup pellaro-select-list" position="popper" sideOffset={4}>
          <RadixSelect.Viewport>
            {props.options.map((o) => (
              <RadixSelect.Item key={o.value} value={o.value} disabled={o.disabled} className="pellaro-select-item">
                <RadixSelect.ItemText>{o.label}</RadixSelect.ItemText>
                {o.hint && <span className="pellaro-muted"> {o.hint}</span>}
                <RadixSelect.ItemIndicator>
                  <Check size={12} aria-hidden />
                </RadixSelect.ItemIndicator>
              </RadixSelect.Item>
            ))}
          </RadixSelect.Viewport>
        </RadixSelect.Content>
      </RadixSelect.Portal>
    </RadixSelect.Root>
  );
}

/** A titled block of settings. */
export function Section(props: { title: string; description?: string; children: ReactNode }) {
  return (
    <section className="pellaro-card pellaro-settings-section">
      <h2>{props.title}</h2>
      {props.description && <p className="pellaro-muted">{props.description}</p>}
      <div className="pellaro-settings-rows">{props.children}</div>
    </section>
  );
}

/** One setting: its title and text on the left, its control on the right; `inert` dims it. */
export function SettingRow(props: {
  title: string;
  description?: ReactNode;
  children?: ReactNode;
  inert?: boolean;
  inertTitle?: string;
}) {
  return (
    <div
      className={`pellaro-setting-row${props.inert ? " pellaro-inert" : ""}`}
      title={props.inert ? props.inertTitle : undefined}
      aria-disabled={props.inert || undefined}
    >
      <div className="pellaro-setting-text">
        <div className="pellaro-setting-title">{props.title}</div>
        {props.description && <div className="pellaro-muted">{props.description}</div>}
      </div>
      {props.children && <div className="pellaro-setting-control">{props.children}</div>}
    </div>
  );
}

export function Modal(props: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  description: string;
  children: ReactNode;
  /** While an action of the dialog runs: Escape, a click outside and the close button do nothing. */
  locked?: boolean;
}) {
  return (
    <RadixDialog.Root open={props.open} onOpenChange={(open) => (open || !props.locked) && props.onOpenChange(open)}>
      <RadixDialog.Portal>
        <RadixDialog.Overlay className="pellaro-dialog-overlay" />
        <RadixDialog.Content className="pellaro-dialog">
          <RadixDialog.Title>{props.title}</RadixDialog.Title>
          <RadixDialog.Description className="pellaro-muted">{props.description}</RadixDialog.Description>
          {props.children}
          <RadixDialog.Close
            disabled={props.locked}
            className="pellaro-icon-button pellaro-dialog-close"
            aria-label={dashboardCopy.shared.close}
          >
            <X size={14} aria-hidden />
          </RadixDialog.Close>
        </RadixDialog.Content>
      </RadixDialog.Portal>
    </RadixDialog.Root>
  );
}
