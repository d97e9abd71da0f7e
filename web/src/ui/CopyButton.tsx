import { Check, Copy } from "lucide-react";
import { copy as texts } from "../copy/copy";
import { useCopyToClipboard } from "./useCopyToClipboard";

export function CopyButton({ content, className }: { content: string | (() => string); className?: string }) {
  const { copied, copy } = useCopyToClipboard();
  const label = texts.app.completion.copyToClipboard;
  return (
    <button
      type="button"
      className={`pellaro-icon-button ${className ?? ""}`}
      aria-label={label}
      title={label}
      data-copied={copied ? "true" : undefined}
      onClick={() => void copy(typeof content === "function" ? content() : content)}
    >
      {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
    </button>
  );
}
