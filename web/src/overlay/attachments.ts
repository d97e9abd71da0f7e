// Image attachments of a question: every image is normalised to a JPEG (white behind any
// transparency) and carried as base64 without a data-URL prefix.

export const ATTACHMENT_JPEG_QUALITY = 0.85;

export interface Attachment {
  id: string;
  name: string;
  type: string;
  base64: string;
  size: number;
}

let lastAttachmentId = 0;
/** Creation time in milliseconds, kept unique when several files arrive in one millisecond. */
export function nextAttachmentId(now = Date.now()): string {
  lastAttachmentId = Math.max(now, lastAttachmentId + 1);
  return String(lastAttachmentId);
}

/** "photo.png" gives "photo.jpg"; no extension gets ".jpg"; an empty name gets a made-up one. */
export function jpegName(fileName: string, now = Date.now()): string {
  const name = fileName.trim();
  if (!name) return `image_${now}.jpg`;
  const dot = name.lastIndexOf(".");
  return `${dot > 0 ? name.slice(0, dot) : name}.jpg`;
}

function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("Could not read the encoded image"));
    reader.readAsDataURL(blob);
  });
}

export async function normalizeImageFileForAttachment(
  file: File,
): Promise<Pick<Attachment, "name" | "type" | "base64" | "size">> {
  const bitmap = await createImageBitmap(file);
  try {
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("Could not create canvas context");
    context.fillStyle = "#ffffff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(bitmap, 0, 0);
    const blob = await new Promise<Blob | null>((resolve) =>
      canvas.toBlob(resolve, "image/jpeg", ATTACHMENT_JPEG_QUALITY),
    );
    if (!blob) throw new Error("Could not encode image as JPEG");
    return { name: jpegName(file.name), type: "image/jpeg", base64: await blobToBase64(blob), size: blob.size };
  } finally {
    bitmap.close();
  }
}

/** The distinct, non-empty images of the attachments, first occurrence first. */
export function extractImageBase64FromAttachments(attachments: readonly Attachment[]): string[] {
  const seen = new Set<string>();
  for (const attachment of attachments) {
    if (!attachment.type.startsWith("image/")) continue;
    const base64 = attachment.base64.trim();
    if (base64) seen.add(base64);
  }
  return [...seen];
}

/** A captured screenshot as an attachment (its size is the base64 text's length). */
export function screenshotAttachment(base64: string, now = Date.now()): Attachment {
  return { id: String(now), name: `screenshot_${now}.jpg`, type: "image/jpeg", base64, size: base64.length };
}

/** The image files among a file list or a clipboard's items. */
export function imageFiles(files: Iterable<File>): File[] {
  return [...files].filter((f) => f.type.startsWith("image/"));
}
