// Session storage for the hosted client in the system secret store, through the shell's
// keychain service. The session (with its long-lived refresh token) is never written to
// local storage in clear text: when the secret store cannot be reached the value is kept in
// this page's memory only, and the console says so.
//
// Other windows learn of a change through a signal key in local storage that carries no
// secret, only a change counter; they then re-read the session from the secret store.
import { keychain as shellKeychain } from "../shell/services";

export interface KeychainLike {
  getItem(key: string): Promise<string | null>;
  saveItem(key: string, value: string): Promise<unknown>;
  removeItem(key: string): Promise<unknown>;
}

export interface AsyncStorageAdapter {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

export const SESSION_SIGNAL_SUFFIX = ".changed";

export interface KeychainStorageOptions {
  keychain?: KeychainLike;
  /** Local storage key that signals a change to other windows (key + ".changed"). */
  signal?: boolean;
}

let sessionStorage: ReturnType<typeof createKeychainStorage> | null = null;

/** Where this page keeps its sign-in session (the secret store); the hosted client reads it there. */
export function getSessionStorage(): ReturnType<typeof createKeychainStorage> {
  if (!sessionStorage) sessionStorage = createKeychainStorage();
  return sessionStorage;
}

export function createKeychainStorage(options: KeychainStorageOptions = {}): AsyncStorageAdapter & {
  isMemoryOnly(): boolean;
} {
  const keychain = options.keychain ?? shellKeychain;
  const signal = options.signal ?? true;
  // Values whose save failed; they win over whatever the secret store still holds.
  const memory = new Map<string, string | null>();
  let warned = false;
  let memoryOnly = false;

  const fallBack = (action: string, error: unknown) => {
    memoryOnly = true;
    if (!warned) {
      warned = true;
      console.warn(
        `Secret store unavailable (${action} failed); the sign-in session is kept in memory only and will not survive a restart:`,
        error,
      );
    }
  };

  const notifyOtherWindows = (key: string) => {
    if (!signal) return;
    try {
      window.localStorage.setItem(key + SESSION_SIGNAL_SUFFIX, `${Date.now()}-${Math.random().toString(36).slice(2)}`);
    } catch {
      // other windows will pick the session up on their next read
    }
  };

  // Sessions written in clear text by older builds move into the secret store on first read.
  const takeLegacyValue = (key: string): string | null => {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  };

  return {
    isMemoryOnly: () => memoryOnly,
    async getItem(key) {
      if (memory.has(key)) return memory.get(key) ?? null;
      let value: string | null;
      try {
        value = await keychain.getItem(key);
      } catch (error) {
        fallBack("get_item", error);
        return null;
      }
      if (value === null || value === undefined) {
        const legacy = takeLegacyValue(key);
        if (legacy !== null) {
          try {
            await keychain.saveItem(key, legacy);
            window.localStorage.removeItem(key);
          } catch (error) {
            fallBack("save_item", error);
            memory.set(key, legacy);
            window.localStorage.removeItem(key);
          }
          return legacy;
        }
        return null;
      }
      return value;
    },
    async setItem(key, value) {
      try {
        await keychain.saveItem(key, value);
        memory.delete(key);
        notifyOtherWindows(key);
      } catch (error) {
        fallBack("save_item", error);
        memory.set(key, value);
      }
    },
    async removeItem(key) {
      try {
        await keychain.removeItem(key);
        memory.delete(key);
        notifyOtherWindows(key);
      } catch (error) {
        fallBack("remove_item", error);
        // a stale copy may remain in the secret store; this page must not read it back
        memory.set(key, null);
      }
    },
  };
}
