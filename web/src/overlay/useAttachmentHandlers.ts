// The attachment actions both question flows offer: add (from the file picker or a paste),
// remove one, remove all. The attachments live in the flow's own state object, so a flow can
// clear them in the same update as its other fields when a question is sent.
import {
  useCallback,
  useEffect,
  useState,
  type ChangeEvent,
  type ClipboardEvent,
  type Dispatch,
  type SetStateAction,
} from "react";
import { imageFiles, nextAttachmentId, normalizeImageFileForAttachment, type Attachment } from "./attachments";

export function useAttachmentHandlers<S extends { attachedFiles: Attachment[] }>(
  setState: Dispatch<SetStateAction<S>>,
  attachedCount: number,
) {
  const [isFilesPopoverOpen, setIsFilesPopoverOpen] = useState(false);
  const closeFilesPopover = useCallback(() => setIsFilesPopoverOpen(false), []);
  // The list of attachments is open only while there is one: removing the last one closes it,
  // so the next attachment does not open it at once inside the collapsed bar.
  const hasAttachments = attachedCount > 0;
  useEffect(() => {
    if (!hasAttachments) setIsFilesPopoverOpen(false);
  }, [hasAttachments]);
  const addFile = useCallback(
    async (file: File) => {
      try {
        const normalized = await normalizeImageFileForAttachment(file);
        const attachment: Attachment = { id: nextAttachmentId(), ...normalized };
        setState((s) => ({ ...s, attachedFiles: [...s.attachedFiles, attachment] }));
      } catch (error) {
        console.error("Failed to process file:", error);
      }
    },
    [setState],
  );
  const removeFile = useCallback(
    (id: string) => setState((s) => ({ ...s, attachedFiles: s.attachedFiles.filter((f) => f.id !== id) })),
    [setState],
  );
  const clearFiles = useCallback(() => setState((s) => ({ ...s, attachedFiles: [] })), [setState]);
  const onRemoveAllFiles = useCallback(() => {
    clearFiles();
    closeFilesPopover();
  }, [clearFiles, closeFilesPopover]);
  const handleFileSelect = useCallback(
    (event: ChangeEvent<HTMLInputElement>) => {
      imageFiles(event.target.files ?? []).forEach((file) => void addFile(file));
      event.target.value = "";
    },
    [addFile],
  );
  const handlePaste = useCallback(
    (event: ClipboardEvent<HTMLInputElement | HTMLTextAreaElement>) => {
      const files = [...(event.clipboardData?.items ?? [])]
        .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
        .map((item) => item.getAsFile())
        .filter((f): f is File => f !== null);
      if (files.length === 0) return;
      event.preventDefault();
      files.forEach((file) => void addFile(file));
    },
    [addFile],
  );
  return {
    addFile,
    removeFile,
    clearFiles,
    onRemoveAllFiles,
    handleFileSelect,
    handlePaste,
    isFilesPopoverOpen,
    setIsFilesPopoverOpen,
  };
}
