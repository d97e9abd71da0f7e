// Which window runs the watcher of a references folder. grepai refuses a second watcher on
// one folder, and every window builds its own reference store, so the windows of the
// application agree through a Web Lock named after the folder: the window holding it runs the
// watcher; the others wait in the lock's queue and take over when the holder's page goes away.
// A window without the lock forwards its restart requests to the holder on a broadcast channel.

export interface WatcherClaim {
  /** True when this window runs the watcher (taking the lock now if it is free). */
  acquire(): Promise<boolean>;
  /** Called once when this window, waiting until now, becomes the one that runs the watcher. */
  onTakeover(listener: () => void): void;
  /** Asks the window that runs the watcher to restart it. */
  requestRestart(): void;
  /** Called in the window that runs the watcher when another window asks for a restart. */
  onRestartRequested(listener: () => void): void;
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

  deps.channel.onmessage = (event) => {
    if (owner && event.data && event.data.root === root && event.data.type === "restart") restartRequested?.();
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
  };
}

/** The claim for this page, or null where the page has no locks (each store then runs its own). */
export function createWatcherClaim(root: string): WatcherClaim | null {
  const locks = typeof navigator === "undefined" ? undefined : (navigator as { locks?: LockManagerLike }).locks;
  if (!locks || typeof BroadcastChannel === "undefined") return null;
  return createWatcherClaimWith({ locks, channel: new BroadcastChannel("pellaro-grepai-watch") }, root);
}
