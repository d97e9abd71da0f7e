// The detector's files as shipped in dist/vad/, each checked against its pinned digest before
// the detector may use it.
import { VAD_ASSET_BASE, VAD_ASSET_DIGESTS } from "virtual:vad-assets";

export const VAD_MODEL_FILE = "silero_vad_legacy.onnx";
export const VAD_WORKLET_FILE = "vad.worklet.bundle.min.js";
export const ORT_WASM_FILE = "ort-wasm-simd-threaded.wasm";

export interface VerifiedVadAssets {
  base: string;
  /** The runtime's WebAssembly, handed to it as bytes so it is not fetched a second time. */
  wasm: ArrayBuffer;
  /** The model, built from these bytes (never fetched again after the check). */
  model: ArrayBuffer;
}

const hex = (digest: ArrayBuffer) =>
  Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");

export async function verifyAsset(
  name: string,
  fetchBytes: (url: string) => Promise<ArrayBuffer> = defaultFetch,
  digests: Record<string, string> = VAD_ASSET_DIGESTS,
): Promise<ArrayBuffer> {
  const expected = digests[name];
  if (!expected) throw new Error(`Voice detection file ${name} is not part of this build`);
  const bytes = await fetchBytes(VAD_ASSET_BASE + name);
  const actual = hex(await crypto.subtle.digest("SHA-256", bytes));
  if (actual !== expected) throw new Error(`Voice detection file ${name} failed its integrity check`);
  return bytes;
}

async function defaultFetch(url: string): Promise<ArrayBuffer> {
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Voice detection file ${url} is missing (${response.status})`);
  return response.arrayBuffer();
}

let verified: Promise<VerifiedVadAssets> | null = null;

/** Checks every shipped file once per page; a failed check is tried again next time. */
export function loadVerifiedVadAssets(
  fetchBytes: (url: string) => Promise<ArrayBuffer> = defaultFetch,
  digests: Record<string, string> = VAD_ASSET_DIGESTS,
): Promise<VerifiedVadAssets> {
  verified ??= (async () => {
    const names = Object.keys(digests);
    const bytes = await Promise.all(names.map((name) => verifyAsset(name, fetchBytes, digests)));
    const of = (name: string) => {
      const found = bytes[names.indexOf(name)];
      if (!found) throw new Error(`Voice detection file ${name} is not part of this build`);
      return found;
    };
    return { base: VAD_ASSET_BASE, wasm: of(ORT_WASM_FILE), model: of(VAD_MODEL_FILE) };
  })().catch((error: unknown) => {
    verified = null;
    throw error;
  });
  return verified;
}
