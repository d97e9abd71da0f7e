// The words shown for an unsuccessful answer request. A plain-text body is the backend speaking to
// the user and is shown as it came; a JSON body is meant for programs (`{"error":"..."}`), so the
// user gets the same text the shell gives for that status.
const EXPIRED = "Your session has expired. Please sign in again.";
const UNAVAILABLE = "Pellaro is temporarily unavailable. Please try again in a moment.";
const SOMETHING_WRONG = (label: string) => `Something went wrong with ${label}. Please try again or contact support.`;

export function backendErrorText(status: number, body: string, label = "chat"): string {
  const text = body.trim();
  if (!text) return `Cloud request failed with status ${status}`;
  if (!looksLikeJson(text)) return body;
  if (status === 401) return EXPIRED;
  if (status === 502) return UNAVAILABLE;
  return SOMETHING_WRONG(label);
}

function looksLikeJson(text: string): boolean {
  if (!text.startsWith("{") && !text.startsWith("[")) return false;
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}
