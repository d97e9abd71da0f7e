import { describe, expect, it } from "vitest";
import { floatArrayToPcm16Base64 } from "./pcm";

const decode = (base64: string): number[] => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return Array.from(new Int16Array(bytes.buffer));
};

describe("floatArrayToPcm16Base64", () => {
  it("clamps, scales asymmetrically and truncates", () => {
    const input = [-1, -0.5, 0, 0.5, 1, 1.0008, -1.2, NaN];
    expect(decode(floatArrayToPcm16Base64(Float32Array.from(input)))).toEqual([
      -32768, -16384, 0, 16383, 32767, 32767, -32768, 0,
    ]);
  });

  it("is little-endian with standard padding", () => {
    expect(floatArrayToPcm16Base64([1])).toBe("/38=");
    expect(floatArrayToPcm16Base64([])).toBe("");
  });

  it("round-trips 20,000 samples across the 8,192-byte slices", () => {
    const samples = Float32Array.from({ length: 20_000 }, (_, i) => Math.sin(i / 7) * 0.9);
    const expected = Array.from(samples, (s) => Math.trunc(s < 0 ? s * 32768 : s * 32767) | 0);
    expect(decode(floatArrayToPcm16Base64(samples))).toEqual(expected);
  });
});
