// The image attachments button of the conversation view: a picker with no images, else a
// popup listing them.
import * as Popover from "@radix-ui/react-popover";
import { Paperclip, X } from "lucide-react";
import { useRef } from "react";
import { copy } from "../../copy/copy";
import type { ChatCompletionFlow } from "../../overlay/useChatCompletion";

const t = copy.chats.files;

export function ChatFiles({ flow }: { flow: ChatCompletionFlow }) {
  const picker = useRef<HTMLInputElement>(null);
  const files = flow.attachedFiles;
  const pick = () => picker.current?.click();
  return (
    <Popover.Root open={files.length > 0 && flow.isFilesPopoverOpen} onOpenChange={flow.setIsFilesPopoverOpen}>
      <input ref={picker} type="file" accept="image/*" multiple hidden onChange={flow.handleFileSelect} />
      <Popover.Trigger asChild>
        <button
          type="button"
          className="pellaro-icon-button pellaro-badged"
          aria-label={t.attachImages}
          onClick={(e) => {
            if (files.length === 0) {
              e.preventDefault();
              pick();
            }
          }}
        >
          <Paperclip size={16} />
          {files.length > 0 && <span className="pellaro-count-badge">{files.length}</span>}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content side="top" sideOffset={8} className="pellaro-popover pellaro-files-popover">
          <div className="pellaro-row pellaro-spread">
            <strong>{t.attachedImages(files.length)}</strong>
            <Popover.Close className="pellaro-icon-button" aria-label={t.close} title={t.close}>
              <X size={14} />
            </Popover.Close>
          </div>
          <div className={`pellaro-file-grid${files.length > 2 ? " two" : ""}`}>
            {files.map((f) => (
              <figure key={f.id} className="pellaro-file-tile">
                <img src={`data:${f.type};base64,${f.base64}`} alt={f.name} />
                <figcaption>
                  <span>{f.name}</span>
                  <span className="pellaro-muted">{(f.size / 1024 / 1024).toFixed(2)} MB</span>
                </figcaption>
                <button
                  type="button"
                  className="pellaro-icon-button"
                  aria-label={t.removeImage}
                  title={t.removeImage}
                  onClick={() => flow.removeFile(f.id)}
                >
                  <X size={12} />
                </button>
              </figure>
            ))}
          </div>
          <div className="pellaro-row">
            <button type="button" onClick={pick}>
              {t.addMore}
            </button>
            <button type="button" onClick={flow.onRemoveAllFiles}>
              {t.removeAll}
            </button>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
