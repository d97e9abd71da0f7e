// Which window runs the watcher of a references folder. grepai refuses a second watcher on
// one folder, and every window builds its own reference store, so the windows of the
// application agree through a Web Lock named after the folder: the window holding it runs the
// watcher; the others wait in the lock's queue and take over when the holder's page goes away.
// A window without the lock forwards its restart requests to the holder on a broadcast channel,
// and reads the holder's watcher state (running, last error, log) from the same channel: only the
// holder sees its watcher's output, where the scan statistics and the errors are.

/** What the window that runs the watcher knows of it. */
export interface SharedWatcherState {
  running: boolean;
  lastError?: string;
  logs: Array<{ timestamp: number; stream: "lifecycle" | "stdout" | "stderr"; message: string }>;
}

export interface WatcherClaim {
  /** True when this window runs the watcher (taking the lock now if it is free). */
  acquire(): Promise<boolean>;
  /** Called once when this window, waiting until now, becomes the one that runs the watcher. */
  onTakeover(listener: () => void): void;
  /** Asks the window that runs the watcher to restart it. */
  requestRestart(): void;
  /** Called in the window that runs the watcher when another window asks for a restart. */
  onRestartRequested(listener: () => void): void;
  /** In the window that runs the watcher: tells the others its state (nothing elsewhere). */
  publishState(state: SharedWatcherState): void;
  /** Asks the window that runs the watcher to tell its state. */
  requestState(): void;
  /** Called in the window that runs the watcher when another window asks for its state. */
  onStateRequested(listener: () => void): void;
  /** Called in the other windows with each state the watcher's window tells. */
  onState(listener: (state: SharedWatcherState) => void): void;
}

interface LockManagerLike {
  request(name: string, options: { ifAvailable: boolean }, callback: (lock: unknown) => unknown): Promise<unknown>;
  request(name: string, callback: (lock: unknown) => unknown): Promise<unknown>;
}

interface ChannelLike {
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

export interface WatcherClaimDeps {
  locks: LockManagerLike;
  channel: ChannelLike;
}

const held = () => new Promise<never>(() => {}); // kept for the page's lifetime

export function createWatcherClaimWith(deps: WatcherClaimDeps, root: string): WatcherClaim {
  const name = `pellaro-grepai-watch:${root}`;
  let owner = false;
  let decided: Promise<boolean> | null = null;
  let takeover: (() => void) | null = null;
  let restartRequested: (() => void) | null = null;
  let stateRequested: (() => void) | null = null;
  let stateListener: ((state: SharedWatcherState) => void) | null = null;

  deps.channel.onmessage = (event) => {
    const data = event.data;
    if (!data || data.root !== root) return;
    if (owner && data.type === "restart") restartRequested?.();
    else if (owner && data.type === "state-request") stateRequested?.();
    else if (!owner && data.type === "state" && data.state) stateListener?.(data.state as SharedWatcherState);
  };

  const waitInQueue = () => {
    deps.locks
      .request(name, () => {
        owner = true;
        takeover?.();
        return held();
      })
      .catch((error) => console.warn("Failed to wait for the grepai watcher lock:", error));
  };

  return {
    acquire() {
      if (owner) return Promise.resolve(true);
      decided ??= new Promise<boolean>((resolve) => {
        deps.locks
          .request(name, { ifAvailable: true }, (lock) => {
            if (!lock) {
              resolve(false);
              waitInQueue();
              return undefined;
            }
            owner = true;
            resolve(true);
            return held();
          })
          .catch((error) => {
            // No lock service after all: this window runs its own watcher.
            console.warn("Failed to claim the grepai watcher:", error);
            owner = true;
            resolve(true);
          });
      });
      return decided.then(() => owner);
    },
    onTakeover(listener) {
      takeover = listener;
    },
    requestRestart() {
      deps.channel.postMessage({ type: "restart", root });
    },
    onRestartRequested(listener) {
      restartRequested = listener;
    },
    publishState(state) {
      if (owner) deps.channel.postMessage({ type: "state", root, state });
    },
    requestState() {
      if (!owner) deps.channel.postMessage({ type: "state-request", root });
    },
    onStateRequested(listener) {
      stateRequested = listener;
    },
    onState(listener) {
      stateListener = listener;
    },
  };
}

/** The claim for this page, or null where the page has no locks (each store then runs its own). */
export function createWatcherClaim(root: string): WatcherClaim | null {
  const locks = typeof navigator === "undefined" ? undefined : (navigator as { locks?: LockManagerLike }).locks;
  if (!locks || typeof BroadcastChannel === "undefined") return null;
  return createWatcherClaimWith({ locks, channel: new BroadcastChannel("pellaro-grepai-watch") }, root);
}
