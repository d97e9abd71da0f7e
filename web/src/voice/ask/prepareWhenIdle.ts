// Runs a one-off preparation once the page has been quiet for a while: first a fixed delay (the
// page's own start-up, sign-in and first requests go first), then the browser's next idle
// period where it offers one. Nothing repeats or polls afterwards.
export const PREPARE_AFTER_MS = 3000;
/** The longest an idle period is waited for once the delay is over. */
const IDLE_WAIT_MS = 5000;

type IdleWindow = Window & {
  requestIdleCallback?: (callback: () => void, options?: { timeout: number }) => number;
  cancelIdleCallback?: (handle: number) => void;
};

/** Schedules `prepare`; the returned function cancels it if it has not run yet. */
export function prepareWhenIdle(prepare: () => void, delayMs = PREPARE_AFTER_MS): () => void {
  const w = window as IdleWindow;
  let idle: number | undefined;
  const timer = setTimeout(() => {
    if (w.requestIdleCallback) idle = w.requestIdleCallback(prepare, { timeout: IDLE_WAIT_MS });
    else prepare();
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idle !== undefined) w.cancelIdleCallback?.(idle);
  };
}
