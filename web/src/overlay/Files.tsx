import * as Popover from "@radix-ui/react-popover";
import { ImagePlus, Paperclip, X } from "lucide-react";
import { useRef } from "react";
import { copy } from "../copy/copy";
import type { FilesFlow } from "./types";

const t = copy.chats.files;

export const formatMegabytes = (bytes: number) => `${(bytes / (1024 * 1024)).toFixed(2)} MB`;

/** The attachments button: opens the file chooser, or the list of attached images. */
export function Files({
  attachedFiles,
  handleFileSelect,
  removeFile,
  onRemoveAllFiles,
  isLoading,
  isFilesPopoverOpen,
  setIsFilesPopoverOpen,
}: FilesFlow) {
  const chooser = useRef<HTMLInputElement>(null);
  const openChooser = () => chooser.current?.click();
  const count = attachedFiles.length;
  return (
    <>
      <input
        ref={chooser}
        type="file"
        accept="image/*"
        multiple
        hidden
        onChange={handleFileSelect}
        data-testid="attach-input"
      />
      <Popover.Root open={count > 0 && isFilesPopoverOpen} onOpenChange={setIsFilesPopoverOpen}>
        <Popover.Trigger asChild>
          <button
            type="button"
            className="pellaro-icon-button pellaro-files-button"
            title={t.attachImages}
            aria-label={t.attachImages}
            disabled={isLoading}
            onClick={(event) => {
              if (count === 0) {
                event.preventDefault();
                openChooser();
              }
            }}
          >
            <Paperclip size={15} aria-hidden />
            {count > 0 && <span className="pellaro-files-count">{count}</span>}
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content
            className="pellaro-popup pellaro-files-popup"
            aria-label={copy.app.completion.filesHeader(count)}
            data-transparent="true"
            side="bottom"
            align="start"
            sideOffset={6}
            onOpenAutoFocus={(event) => event.preventDefault()}
          >
            <div className="pellaro-popup-header">
              <span>{copy.app.completion.filesHeader(count)}</span>
              <button type="button" className="pellaro-text-button" onClick={() => setIsFilesPopoverOpen(false)}>
                {t.close}
              </button>
            </div>
            <ul className="pellaro-files-grid" data-columns={count > 2 ? 2 : 1}>
              {attachedFiles.map((file) => (
                <li key={file.id} className="pellaro-file">
                  <img src={`data:${file.type};base64,${file.base64}`} alt="" />
                  <div className="pellaro-file-meta">
                    <span className="pellaro-file-name">{file.name}</span>
                    <span className="pellaro-muted">{formatMegabytes(file.size)}</span>
                  </div>
                  <button
                    type="button"
                    className="pellaro-icon-button"
                    title={t.removeImage}
                    aria-label={t.removeImage}
                    onClick={() => removeFile(file.id)}
                  >
                    <X size={14} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
            <div className="pellaro-popup-footer">
              <button type="button" className="pellaro-text-button" disabled={isLoading} onClick={openChooser}>
                <ImagePlus size={14} aria-hidden /> {t.addMore}
              </button>
              <button type="button" className="pellaro-text-button pellaro-danger" onClick={onRemoveAllFiles}>
                {t.removeAll}
              </button>
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
    </>
  );
}
