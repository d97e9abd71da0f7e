// Limits and small pure helpers of the knowledge panels.
export const DOCUMENT_CARD_BATCH_SIZE = 5;
export const SNIPPET_CARD_BATCH_SIZE = 5;
export const REFERENCE_STORE_TIMEOUT_MS = 3_000;
const PREVIEW_LENGTH = 360;

/** Resolves or rejects as `promise` does, or rejects with `message` after `ms`. */
export function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error instanceof Error ? error : new Error(String(error)));
      },
    );
  });
}

export function previewText(content: string): string {
  return content
    .trim()
    .replace(/\n{3,}/g, "\n\n")
    .slice(0, PREVIEW_LENGTH);
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export function newDocumentId(now: number = Date.now()): string {
  const random = Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join("");
  return `doc-${now}-${random}`;
}

export const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
