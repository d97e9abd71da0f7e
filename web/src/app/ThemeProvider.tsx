import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { STORAGE_KEYS, safeLocalStorage } from "../settings/storage";

export interface ThemeState {
  theme: "dark";
  transparency: number;
  onSetTransparency: (value: number) => void;
}

const ThemeContext = createContext<ThemeState | null>(null);

const DEFAULT_TRANSPARENCY = 10;

function readTransparency(): number {
  const stored = safeLocalStorage.getItem(STORAGE_KEYS.TRANSPARENCY);
  const parsed = stored === null ? NaN : parseInt(stored, 10);
  return Number.isNaN(parsed) ? DEFAULT_TRANSPARENCY : parsed;
}

/** Custom properties of the document root for a transparency percentage. */
export function transparencyTokens(t: number): { opacity: string; backdropBlur: string } {
  return { opacity: String((100 - t) / 100), backdropBlur: t > 0 ? "blur(12px)" : "none" };
}

export function ThemeProvider({ children }: { children: ReactNode }) {
  const [transparency, setTransparency] = useState(readTransparency);

  useEffect(() => {
    const root = document.documentElement;
    root.classList.remove("light", "system");
    root.classList.add("dark");
    safeLocalStorage.setItem(STORAGE_KEYS.THEME, "dark");
  }, []);

  useEffect(() => {
    const { opacity, backdropBlur } = transparencyTokens(transparency);
    document.documentElement.style.setProperty("--opacity", opacity);
    document.documentElement.style.setProperty("--backdrop-blur", backdropBlur);
  }, [transparency]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key !== STORAGE_KEYS.TRANSPARENCY || event.newValue === null) return;
      const parsed = parseInt(event.newValue, 10);
      if (!Number.isNaN(parsed)) setTransparency(parsed);
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const onSetTransparency = useCallback((value: number) => {
    safeLocalStorage.setItem(STORAGE_KEYS.TRANSPARENCY, String(value));
    setTransparency(value);
  }, []);

  return (
    <ThemeContext.Provider value={{ theme: "dark", transparency, onSetTransparency }}>{children}</ThemeContext.Provider>
  );
}

export function useTheme(): ThemeState {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme must be used within a ThemeProvider");
  return value;
}
