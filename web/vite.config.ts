import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { vadAssetsPlugin } from "./vadAssetsPlugin.ts";

const webDir = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(webDir, "..");

// pellaro.env feeds both the shell (default backend address) and this build. Values already in
// the process environment win, as with Vite's own env files, except the backend address: the
// shell's built-in default comes from this file, so the page must be built with the same one.
const SHARED_WITH_SHELL = new Set(["VITE_API_BASE_URL"]);
export function loadPellaroEnv(): void {
  const file = path.join(repoRoot, "pellaro.env");
  if (!fs.existsSync(file)) return;
  for (const line of fs.readFileSync(file, "utf8").split(/\r?\n/)) {
    const match = /^\s*([A-Z0-9_]+)\s*=\s*(.*?)\s*$/.exec(line);
    if (!match || line.trimStart().startsWith("#")) continue;
    const [, key, raw] = match;
    const value = raw.replace(/^(['"])(.*)\1$/, "$2");
    if (SHARED_WITH_SHELL.has(key)) {
      if (process.env[key] !== undefined && process.env[key] !== value) {
        console.warn(`${key} is set in the environment; the web build uses pellaro.env's ${value} like the shell.`);
      }
      process.env[key] = value;
    } else if (process.env[key] === undefined) {
      process.env[key] = value;
    }
  }
}
loadPellaroEnv();

function originOf(url: string | undefined): string | null {
  try {
    return url ? new URL(url).origin : null;
  } catch {
    return null;
  }
}

// The pages load only the application's own assets; fetches may reach only the backend and the
// hosted sign-in service. Styles allow inline rules (math and diagram output carry them);
// scripts never run inline. Images: own files, data: and blob: only.
export function contentSecurityPolicy(env: NodeJS.ProcessEnv = process.env): string {
  const connect = ["'self'", originOf(env.VITE_API_BASE_URL), originOf(env.VITE_SUPABASE_URL)].filter(Boolean);
  return [
    "default-src 'self'",
    // the voice detector compiles its WebAssembly runtime in the page
    "script-src 'self' 'wasm-unsafe-eval'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    `connect-src ${[...new Set(connect)].join(" ")}`,
    "worker-src 'self' blob:",
    "object-src 'none'",
    "frame-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join("; ");
}

const cspPlugin: Plugin = {
  name: "pellaro-csp",
  apply: "build",
  transformIndexHtml: () => [
    {
      tag: "meta",
      attrs: { "http-equiv": "Content-Security-Policy", content: contentSecurityPolicy() },
      injectTo: "head-prepend",
    },
  ],
};

export default defineConfig({
  root: webDir,
  base: "/",
  envDir: repoRoot,
  envPrefix: "VITE_",
  plugins: [react(), cspPlugin, vadAssetsPlugin(webDir)],
  build: {
    outDir: path.join(webDir, "dist"),
    emptyOutDir: true,
    // every picture and font stays a file of its own under /assets/
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: [path.join(webDir, "src/test/setup.ts")],
    restoreMocks: true,
    testTimeout: 15000,
  },
});
