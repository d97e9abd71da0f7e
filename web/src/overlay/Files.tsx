import * as Popover from "@radix-ui/react-popover";
import { ImagePlus, Paperclip, X } from "lucide-react";
import { useLayoutEffect, useRef, useState } from "react";
import { copy } from "../copy/copy";
import type { FilesFlow } from "./types";
import { POPUP_WRAPPER_SELECTOR, SMALL_POPUP_MAX_HEIGHT, fittedPopupHeight } from "./windowSizing";

const t = copy.chats.files;

export const formatMegabytes = (bytes: number) => `${(bytes / (1024 * 1024)).toFixed(2)} MB`;

/**
 * While the popup is open on its own, sizes the window to it (and again when its list changes),
 * rather than leaving a full-height window around a few lines.
 */
function usePopupWindowFit(
  popup: HTMLElement | null,
  open: boolean,
  count: number,
  fitWindow?: (height: number) => unknown,
) {
  useLayoutEffect(() => {
    if (!open || !popup || !fitWindow) return;
    let applied = 0;
    const fit = () => {
      const others = Array.from(document.querySelectorAll(POPUP_WRAPPER_SELECTOR)).some((w) => !w.contains(popup));
      const height = fittedPopupHeight(popup.offsetHeight, others, window.innerHeight);
      if (height === null || height === applied) return;
      applied = height;
      void fitWindow(height);
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(fit);
    observer.observe(popup);
    return () => observer.disconnect();
  }, [popup, open, count, fitWindow]);
}

export interface FilesProps extends FilesFlow {
  /** Given on the bar, where the popup opens below the collapsed bar and the window must fit it. */
  fitWindow?: (height: number) => unknown;
}

/** The attachments button: opens the file chooser, or the list of attached images. */
export function Files({
  attachedFiles,
  handleFileSelect,
  removeFile,
  onRemoveAllFiles,
  isLoading,
  isFilesPopoverOpen,
  setIsFilesPopoverOpen,
  fitWindow,
}: FilesProps) {
  const chooser = useRef<HTMLInputElement>(null);
  // the portal mounts the popup a render after it opens: kept as state, so the fit sees it arrive
  const [popup, setPopup] = useState<HTMLDivElement | null>(null);
  const openChooser = () => chooser.current?.click();
  const count = attachedFiles.length;
  const open = count > 0 && isFilesPopoverOpen;
  usePopupWindowFit(popup, open, count, fitWindow);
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
      <Popover.Root open={open} onOpenChange={setIsFilesPopoverOpen}>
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
            ref={setPopup}
            className="pellaro-popup pellaro-files-popup"
            style={{ maxHeight: SMALL_POPUP_MAX_HEIGHT }}
            aria-label={copy.app.completion.filesHeader(count)}
            data-transparent="true"
            side="bottom"
            align="start"
            sideOffset={6}
            // below the bar even while the window is still collapsed; the window then grows to it
            avoidCollisions={false}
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
