// Screenshot capture shared by both question flows: the whole screen at once, or an area the
// user selects on the selection overlays (answered by "captured-selection" or "capture-closed").
// Every window hears the selection; only the flow that started it uses it, and only once.
import { useCallback, useEffect, useRef, useState } from "react";
import { copy } from "../copy/copy";
import type { ScreenshotConfiguration } from "../settings/appState";
import { listen } from "../shell/bridge";
import { captureCommands } from "../shell/commands";
import { ensureScreenRecordingPermission } from "./screenPermission";

export const SELECTION_HANDLED_RESET_MS = 100;

export interface ScreenshotCaptureOptions {
  /** The latest configuration (read when a capture starts and when its selection arrives). */
  getConfiguration: () => ScreenshotConfiguration;
  /** Mode "auto": ask at once with the auto prompt. */
  submit: (base64: string, prompt: string) => void | Promise<void>;
  /** Mode "manual" (and captures meant for the attachments): attach the image. */
  attach: (base64: string) => void;
  setError: (message: string) => void;
}

export function useScreenshotCapture(options: ScreenshotCaptureOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [isScreenshotLoading, setIsScreenshotLoading] = useState(false);
  const awaiting = useRef(false);
  const handled = useRef(false);
  const toAttachments = useRef(false);
  const permissionGranted = useRef(false);

  const clearSelection = () => {
    awaiting.current = false;
    toAttachments.current = false;
  };

  const deliver = useCallback((base64: string, attachOnly: boolean) => {
    const { getConfiguration, submit, attach } = optionsRef.current;
    const config = getConfiguration();
    if (!attachOnly && config.mode === "auto") void submit(base64, config.autoPrompt);
    else attach(base64);
  }, []);

  const capture = useCallback(
    async (attachOnly: boolean) => {
      const config = optionsRef.current.getConfiguration();
      awaiting.current = true;
      toAttachments.current = attachOnly;
      setIsScreenshotLoading(true);
      try {
        if (!permissionGranted.current) {
          if (!(await ensureScreenRecordingPermission())) {
            optionsRef.current.setError(copy.errors.screenRecordingPermission);
            clearSelection();
            setIsScreenshotLoading(false);
            return;
          }
          permissionGranted.current = true;
        }
        if (config.enabled) {
          const base64 = await captureCommands.captureToBase64();
          deliver(base64, attachOnly);
          clearSelection();
          setIsScreenshotLoading(false);
        } else {
          handled.current = false;
          await captureCommands.startScreenCapture(); // loading stays until the selection or its cancellation
        }
      } catch (error) {
        console.error("Failed to capture screenshot:", error);
        optionsRef.current.setError(copy.errors.screenshotCapture);
        clearSelection();
        setIsScreenshotLoading(false);
      }
    },
    [deliver],
  );

  useEffect(() => {
    let ended = false;
    const unlisteners: Array<() => void> = [];
    const timers: Array<ReturnType<typeof setTimeout>> = [];
    const keep = (unlisten: () => void) => (ended ? unlisten() : unlisteners.push(unlisten));
    listen<string>("captured-selection", (event) => {
      if (!awaiting.current || handled.current) return;
      handled.current = true;
      try {
        if (typeof event.payload !== "string" || !event.payload) throw new Error("The selection holds no image");
        deliver(event.payload, toAttachments.current);
      } catch (error) {
        console.error("Error processing selection:", error);
      }
      setIsScreenshotLoading(false);
      clearSelection();
      timers.push(setTimeout(() => (handled.current = false), SELECTION_HANDLED_RESET_MS));
    })
      .then(keep)
      .catch((error) => console.error("Failed to listen for captured-selection:", error));
    listen("capture-closed", () => {
      setIsScreenshotLoading(false);
      clearSelection();
      handled.current = false;
    })
      .then(keep)
      .catch((error) => console.error("Failed to listen for capture-closed:", error));
    return () => {
      ended = true;
      unlisteners.forEach((u) => u());
      timers.forEach(clearTimeout);
    };
  }, [deliver]);

  const captureScreenshot = useCallback(() => capture(false), [capture]);
  const captureScreenshotToAttachments = useCallback(() => capture(true), [capture]);
  return { isScreenshotLoading, captureScreenshot, captureScreenshotToAttachments };
}
