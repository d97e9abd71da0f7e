// The start-up work waits for the window's first screen: on a signed-out start it would
// otherwise compete with the sign-in page for the page's thread and the shell's. A route shows
// <ScreenShown /> with its first screen: the sign-in page, or a signed-in window's content
// (before that content's own code loads, so the shortcuts still go to the shell first).
import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { appCommands } from "../shell/commands";
import { AppProvider } from "./AppProvider";

const ScreenShownContext = createContext<() => void>(() => {});

export function ScreenShown() {
  const shown = useContext(ScreenShownContext);
  useEffect(shown, [shown]);
  return null;
}

/** The application state, its start-up work held until a route shows <ScreenShown />; the shell
 * hears of that first screen once the work has begun (the dashboard's page waits for the bar's). */
export function AppProviderAfterFirstScreen({ children }: { children: ReactNode }) {
  const [started, setStarted] = useState(false);
  const shown = useCallback(() => setStarted(true), []);
  // After the start-up work's own effects (AppProvider's run before this one): the dashboard's
  // page load, which this lets go, competes with that work.
  useEffect(() => {
    if (started)
      appCommands.firstScreenShown().catch((error) => console.debug("Failed to report the first screen:", error));
  }, [started]);
  return (
    <AppProvider started={started}>
      <ScreenShownContext.Provider value={shown}>{children}</ScreenShownContext.Provider>
    </AppProvider>
  );
}
