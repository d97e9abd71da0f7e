// The sign-in page shown in the bar's window: the window takes the page's height (the bar's
// 54 px would clip the form); the bar collapses the window again once signed in.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { getCurrentWindowLabel } from "../shell/bridge";
import { appCommands } from "../shell/commands";
import { COLLAPSED_HEIGHT, maxDrawerHeight } from "./windowSizing";

const BAR_WINDOW_LABEL = "main";

export function SignInWindowFit({ children }: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const inBar = getCurrentWindowLabel() === BAR_WINDOW_LABEL;

  useLayoutEffect(() => {
    const el = ref.current;
    if (!inBar || !el) return;
    let last = 0;
    const fit = () => {
      const height = Math.min(Math.max(COLLAPSED_HEIGHT, Math.ceil(el.scrollHeight)), maxDrawerHeight());
      if (height === last) return;
      last = height;
      appCommands
        .setWindowHeight(height, BAR_WINDOW_LABEL)
        .catch((error) => console.error("Failed to resize window:", error));
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    return () => observer.disconnect();
  }, [inBar]);

  if (!inBar) return <>{children}</>;
  return (
    <div ref={ref} className="pellaro-fit-window">
      {children}
    </div>
  );
}
