import * as Collapsible from "@radix-ui/react-collapsible";
import { ChevronDown } from "lucide-react";
import { useState } from "react";
import { Markdown } from "../ui/Markdown";

const MAX_THUMBNAILS = 4;

export function imagesAnalyzedLabel(count: number): string {
  return `${count} image${count === 1 ? "" : "s"} analyzed`;
}

/** What the backend read from the last turn's images: thumbnails and its digest. */
export function AttachmentContext({ images, digestMarkdown }: { images: string[]; digestMarkdown: string | null }) {
  const [open, setOpen] = useState(false);
  if (images.length === 0 && !digestMarkdown) return null;
  const shown = images.slice(0, MAX_THUMBNAILS);
  const more = images.length - shown.length;
  return (
    <Collapsible.Root open={open} onOpenChange={setOpen} className="pellaro-attachment-context">
      <Collapsible.Trigger className="pellaro-attachment-header">
        <span>{imagesAnalyzedLabel(images.length)}</span>
        <span className="pellaro-thumbs">
          {shown.map((image, i) => (
            <img key={i} src={`data:image/jpeg;base64,${image}`} alt="" />
          ))}
          {more > 0 && <span className="pellaro-thumbs-more">+{more}</span>}
        </span>
        <ChevronDown size={14} aria-hidden data-open={open} />
      </Collapsible.Trigger>
      {digestMarkdown && (
        <Collapsible.Content className="pellaro-attachment-body">
          <div className="pellaro-label">Attachment Context</div>
          <div className="pellaro-attachment-digest">
            <Markdown text={digestMarkdown} />
          </div>
        </Collapsible.Content>
      )}
    </Collapsible.Root>
  );
}
