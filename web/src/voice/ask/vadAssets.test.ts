import { describe, expect, it } from "vitest";
import { loadVerifiedVadAssets, ORT_WASM_FILE, VAD_MODEL_FILE, VAD_WORKLET_FILE, verifyAsset } from "./vadAssets";

// Small stand-ins for the shipped files, with their digests.
const files: Record<string, string> = {
  [VAD_MODEL_FILE]: "model bytes",
  [VAD_WORKLET_FILE]: "worklet bytes",
  [ORT_WASM_FILE]: "wasm bytes",
};
const bytesOf = (text: string) => new TextEncoder().encode(text).buffer as ArrayBuffer;
const sha256 = async (text: string) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytesOf(text))), (b) =>
    b.toString(16).padStart(2, "0"),
  ).join("");
const digests = async () =>
  Object.fromEntries(await Promise.all(Object.entries(files).map(async ([n, t]) => [n, await sha256(t)])));
const served = async (url: string) => bytesOf(files[url.split("/").pop()!]);

describe("the detector's files", () => {
  // In this order: a failed load is not kept, so the last case checks again and succeeds.
  it.each([
    ["a changed model", async () => bytesOf("model bytez"), "failed its integrity check"],
    [
      "a missing model",
      async (url: string) => {
        throw new Error(`Voice detection file ${url} is missing (404)`);
      },
      "is missing (404)",
    ],
  ])("%s fails the load", async (_name, brokenModel, message) => {
    const fetchBytes = (url: string) => (url.endsWith(VAD_MODEL_FILE) ? brokenModel(url) : served(url));
    await expect(loadVerifiedVadAssets(fetchBytes, await digests())).rejects.toThrow(message);
  });

  it("hands out the very bytes that passed the check, the model included", async () => {
    const assets = await loadVerifiedVadAssets(served, await digests());
    expect(new TextDecoder().decode(assets.model)).toBe("model bytes");
    expect(new TextDecoder().decode(assets.wasm)).toBe("wasm bytes");
  });

  it("a file the build does not know is refused", async () => {
    await expect(verifyAsset("other.onnx", served, await digests())).rejects.toThrow("not part of this build");
  });
});
