// Every route module registers itself here.
import type { Backend } from "../backend.ts";
import { registerHealth } from "./health.ts";
import { registerAccount } from "./account.ts";
import { registerChat } from "./chat.ts";
import { registerStt } from "./stt.ts";
import { registerTables } from "./tables.ts";

export function registerAll(backend: Backend): void {
  registerHealth(backend);
  registerAccount(backend);
  registerChat(backend);
  registerStt(backend);
  registerTables(backend);
}
