import type { Backend } from "../backend.ts";

export function registerHealth(backend: Backend): void {
  backend.http("health", "GET", "/health", ({ json }) => json(200, { ok: true }));
}
