import * as Select from "@radix-ui/react-select";
import { Check, ChevronDown, Loader2 } from "lucide-react";
import { wrapTextAtLength } from "../lib/wrapText";

export interface SelectionOption {
  value: string;
  label: string;
}

export interface SelectionProps {
  selected?: string;
  onChange: (value: string) => void;
  options: SelectionOption[];
  placeholder?: string;
  isLoading?: boolean;
  disabled?: boolean;
  wrapLabels?: boolean;
  maxLabelLength?: number;
  "aria-label"?: string;
}

const LOADING = "Loading... ";

/** A select box over the Radix primitive; while loading it reads "Loading... " and is disabled. */
export function Selection({
  selected,
  onChange,
  options,
  placeholder,
  isLoading = false,
  disabled = false,
  wrapLabels = false,
  maxLabelLength = 120,
  "aria-label": ariaLabel,
}: SelectionProps) {
  const label = (text: string) => (wrapLabels ? wrapTextAtLength(text, maxLabelLength) : text);
  const current = options.find((o) => o.value === selected);
  return (
    <Select.Root value={selected ?? ""} onValueChange={onChange} disabled={disabled || isLoading}>
      <Select.Trigger className="pellaro-select-trigger" aria-label={ariaLabel}>
        {isLoading ? (
          <span>
            {LOADING}
            <Loader2 className="pellaro-spin" size={14} />
          </span>
        ) : (
          <Select.Value placeholder={placeholder}>{current ? label(current.label) : undefined}</Select.Value>
        )}
        <Select.Icon>
          <ChevronDown size={14} />
        </Select.Icon>
      </Select.Trigger>
      <Select.Portal>
        <Select.Content className="pellaro-select-content" position="popper" sideOffset={4}>
          <Select.Viewport>
            {options.map((o) => (
              <Select.Item key={o.value} value={o.value} className="pellaro-select-item">
                <Select.ItemText>{label(o.label)}</Select.ItemText>
                <Select.ItemIndicator>
                  <Check size={12} />
                </Select.ItemIndicator>
              </Select.Item>
            ))}
          </Select.Viewport>
        </Select.Content>
      </Select.Portal>
    </Select.Root>
  );
}
