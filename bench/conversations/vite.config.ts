// The bench page: the real conversations page in the dashboard layout, in a page of its own
// (never part of web/dist). The build settings come from pellaro.env as for the application.
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { loadPellaroEnv } from "../../web/vite.config.ts";
import { vadAssetsPlugin } from "../../web/vadAssetsPlugin.ts";

const here = path.dirname(fileURLToPath(import.meta.url));
loadPellaroEnv();

export default defineConfig({
  root: here,
  base: "/",
  // the providers reach the voice detector, whose files the application ships
  plugins: [react(), vadAssetsPlugin(path.resolve(here, "../../web"))],
  build: {
    outDir: process.env.BENCH_CONVERSATIONS_OUT ?? path.resolve(here, "../../build/bench/conversations-web"),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 8192,
  },
});
