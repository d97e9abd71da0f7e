// Calls `reread` whenever the stored conversations may have changed under this window: the other
// window announced a change (storage event), or the user comes back to this one (focus). The bar
// is a panel that never takes the focus from the dashboard, so the storage event is what keeps an
// open dashboard current while the user goes on asking in the bar.
import { useEffect, useRef } from "react";
import { CONVERSATIONS_CHANGED_KEY } from "../../settings/storage";

export function useStoredChanges(reread: () => void) {
  const latest = useRef(reread);
  latest.current = reread;
  useEffect(() => {
    const onVisible = () => {
      if (document.visibilityState === "visible") latest.current();
    };
    const onStorage = (event: StorageEvent) => {
      if (event.key === CONVERSATIONS_CHANGED_KEY) latest.current();
    };
    window.addEventListener("focus", onVisible);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener("focus", onVisible);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
}
