// Links that leave the application go to the system's default handler through the opener
// service; the shell never opens a web view of its own for them (and refuses a chosen program).
import { invoke } from "../shell/bridge";

export async function openUrl(url: string, application?: string): Promise<void> {
  await invoke<null>("plugin:opener|open_url", application ? { url, with: application } : { url });
}
