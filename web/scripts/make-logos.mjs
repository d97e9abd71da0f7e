// Regenerates the logo pictures: node web/scripts/make-logos.mjs (from the repository root).
// Draws the Pellaro mark (a rounded square with a "P" bowl) into RGBA PNGs.
import zlib from "node:zlib";
import fs from "node:fs";
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const c = Buffer.alloc(4);
  c.writeUInt32BE(crc(td));
  return Buffer.concat([len, td, c]);
};
function png(size, fg, bg) {
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const u = (x + 0.5) / size,
        v = (y + 0.5) / size;
      const r = 0.22,
        inX = Math.min(u, 1 - u),
        inY = Math.min(v, 1 - v);
      let inside = true;
      if (inX < r && inY < r) inside = Math.hypot(r - inX, r - inY) <= r;
      let color = inside ? bg : [0, 0, 0, 0];
      // the letter: a stem and a ring
      const stem = u > 0.3 && u < 0.42 && v > 0.22 && v < 0.8;
      const d = Math.hypot(u - 0.5, v - 0.4);
      const ring = d > 0.1 && d < 0.2 && u > 0.36;
      if (inside && (stem || ring)) color = fg;
      raw.set(color, y * (size * 4 + 1) + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
const white = [255, 255, 255, 255],
  black = [10, 10, 10, 255];
fs.writeFileSync("web/public/favicon-32x32.png", png(32, white, black));
fs.writeFileSync("web/public/apple-touch-icon.png", png(180, white, black));
fs.writeFileSync("web/src/assets/pellaro-symbol-black-compact.png", png(256, white, black));
fs.writeFileSync("web/src/assets/pellaro-symbol-white-compact.png", png(256, black, white));
