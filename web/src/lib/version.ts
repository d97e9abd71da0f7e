import { useEffect, useState } from "react";
import { copy } from "../copy/copy";
import { invoke } from "../shell/bridge";

export async function getAppVersion(): Promise<string> {
  try {
    return await invoke<string>("get_app_version");
  } catch (error) {
    console.error("Failed to get app version:", error);
    return copy.version.unknown;
  }
}

export function useVersion(): { version: string; isLoading: boolean; error: string | null } {
  const [version, setVersion] = useState("");
  const [isLoading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => live && setError(copy.version.loadFailure))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);
  return { version, isLoading, error };
}
