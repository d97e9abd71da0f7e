// Scriptable local stand-in for the hosted services. Listens on 127.0.0.1 only, prints
// "fake-backend listening on <port>" once ready, and exits by itself after an idle time.
//
//   tsx tools/fake-backend/server.ts [--port N] [--idle-exit SECONDS] [--state-file PATH] [--notice]
//
// --notice prints, once, that this is the local test backend and how to use a real one.
// With --state-file, accounts, sessions, the résumé, snippets, instructions and answer styles
// are kept in that file (mode 0600) and survive a restart; without it the fake forgets
// everything when it stops (what tests want).
//
// Control endpoints (for tests):
//   POST /__control/script   {"route": "<name>", "steps": [...]}  queue scripted answers for a route
//   POST /__control/reset    forget every script and the log
//   GET  /__control/log      every request seen so far, in order
//   GET  /__control/open     {"<route>": n}: how many of its responses are still open
//   POST /__control/stop     stop the server
import http from "node:http";
import { Backend } from "./backend.ts";
import { NOTICE } from "./notice.ts";
import { registerAll } from "./routes/index.ts";

function argValue(name: string, fallback: string): string {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const port = Number(argValue("--port", process.env.FAKE_BACKEND_PORT ?? "0"));
const idleExitSeconds = Number(argValue("--idle-exit", "600"));
const stateFile = argValue("--state-file", "");

let backend: Backend;
try {
  backend = new Backend(idleExitSeconds, stateFile || undefined);
} catch (error) {
  process.stderr.write(`fake-backend: ${(error as Error).message}\n`);
  process.exit(1);
}
registerAll(backend);

const server = http.createServer((req, res) => backend.handle(req, res));
server.on("upgrade", (req, socket, head) => backend.handleUpgrade(req, socket, head));
backend.onStop(() => {
  server.close();
  setTimeout(() => process.exit(0), 50).unref();
});
server.listen(port, "127.0.0.1", () => {
  const address = server.address();
  const actual = typeof address === "object" && address ? address.port : port;
  process.stdout.write(`fake-backend listening on ${actual}\n`);
  if (process.argv.includes("--notice")) process.stdout.write(`\n${NOTICE}\n\n`);
});
