/// <reference types="vite/client" />

declare module "virtual:vad-assets" {
  /** Where the voice detector's files are served from. */
  export const VAD_ASSET_BASE: string;
  /** File name to its pinned SHA-256 (hex). */
  export const VAD_ASSET_DIGESTS: Record<string, string>;
}
