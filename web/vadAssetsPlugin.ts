// Ships the voice detector's model, audio worklet and ONNX runtime files inside dist/vad/ and
// hands the page their pinned digests ("virtual:vad-assets"), so nothing of the detector is
// fetched from the network and the page can check every file before use.
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import type { Plugin } from "vite";

interface PinnedFile {
  name: string;
  from: string;
  sha256: string;
}

const VIRTUAL_ID = "virtual:vad-assets";
const RESOLVED_ID = "\0" + VIRTUAL_ID;
export const VAD_ASSET_BASE = "/vad/";

export function vadAssetsPlugin(webDir: string): Plugin {
  const pins = (JSON.parse(fs.readFileSync(path.join(webDir, "vad-assets.json"), "utf8")) as { files: PinnedFile[] })
    .files;
  // The packages' exports do not name these files, so they are read from node_modules itself.
  const locate = (pin: PinnedFile) => path.resolve(webDir, "..", "node_modules", pin.from);
  const readChecked = (pin: PinnedFile): Buffer => {
    const bytes = fs.readFileSync(locate(pin));
    const digest = createHash("sha256").update(bytes).digest("hex");
    if (digest !== pin.sha256) {
      throw new Error(`${pin.from}: sha256 ${digest} differs from the pinned ${pin.sha256} (web/vad-assets.json)`);
    }
    return bytes;
  };

  return {
    name: "pellaro-vad-assets",
    resolveId: (id) => (id === VIRTUAL_ID ? RESOLVED_ID : null),
    load(id) {
      if (id !== RESOLVED_ID) return null;
      const files = Object.fromEntries(pins.map((p) => [p.name, p.sha256]));
      return `export const VAD_ASSET_BASE = ${JSON.stringify(VAD_ASSET_BASE)};\nexport const VAD_ASSET_DIGESTS = ${JSON.stringify(files)};\n`;
    },
    generateBundle() {
      for (const pin of pins) {
        this.emitFile({ type: "asset", fileName: `vad/${pin.name}`, source: readChecked(pin) });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const pin = pins.find((p) => req.url === VAD_ASSET_BASE + p.name);
        if (!pin) return next();
        const type = pin.name.endsWith(".wasm")
          ? "application/wasm"
          : pin.name.endsWith(".onnx")
            ? "application/octet-stream"
            : "text/javascript";
        res.setHeader("Content-Type", type);
        res.end(readChecked(pin));
      });
    },
  };
}
