// Ids that tell the current request from a stale one inside this page.

/** "req_" + milliseconds + "_" + up to nine random base-36 characters. */
export function generateRequestId(now = Date.now()): string {
  return `req_${now}_${Math.random().toString(36).substring(2, 11)}`;
}
