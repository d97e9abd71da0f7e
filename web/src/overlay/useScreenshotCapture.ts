// Screenshot capture shared by both question flows: the whole screen at once, or an area the
// user selects on the selection overlays (answered by "captured-selection" or "capture-closed").
// Every window hears the selection; only the flow that started it uses it, and only once.
import { useCallback, useEffect, useRef, useState } from "react";
import { copy } from "../copy/copy";
import type { ScreenshotConfiguration } from "../settings/appState";
import { listen } from "../shell/bridge";
import { CAPTURE_ERROR_KEY } from "../settings/storage";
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

/**
 * Where this flow's capture is. "starting": its `start_screen_capture` is still running; the
 * shell closes the overlays of an earlier selection during it (and says "capture-closed"),
 * which ends that earlier selection, not this one. "awaiting": the overlays are up.
 * "handled": a selection was used; the same one arriving again is ignored for a moment.
 */
type CapturePhase =
  | { phase: "idle" }
  | { phase: "starting"; seq: number; toAttachments: boolean }
  | { phase: "awaiting"; seq: number; toAttachments: boolean }
  | { phase: "handled"; seq: number };

/** How long after its overlays closed a capture still takes the refusal they reported. */
export const CAPTURE_ERROR_GRACE_MS = 2000;

export function useScreenshotCapture(options: ScreenshotCaptureOptions) {
  const optionsRef = useRef(options);
  optionsRef.current = options;
  const [isScreenshotLoading, setIsScreenshotLoading] = useState(false);
  const phase = useRef<CapturePhase>({ phase: "idle" });
  const sequence = useRef(0);
  const closedAt = useRef<number | null>(null);
  const permissionGranted = useRef(false);

  const end = () => {
    phase.current = { phase: "idle" };
    setIsScreenshotLoading(false);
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
      const seq = ++sequence.current;
      const mine = () => phase.current.phase !== "idle" && phase.current.seq === seq;
      phase.current = { phase: "starting", seq, toAttachments: attachOnly };
      closedAt.current = null;
      setIsScreenshotLoading(true);
      try {
        if (!permissionGranted.current) {
          if (!(await ensureScreenRecordingPermission())) {
            optionsRef.current.setError(copy.errors.screenRecordingPermission);
            if (mine()) end();
            return;
          }
          permissionGranted.current = true;
        }
        if (config.enabled) {
          const base64 = await captureCommands.captureToBase64();
          if (!mine()) return;
          deliver(base64, attachOnly);
          end();
        } else {
          await captureCommands.startScreenCapture(); // loading stays until the selection or its cancellation
          if (phase.current.phase === "starting" && phase.current.seq === seq) {
            phase.current = { phase: "awaiting", seq, toAttachments: attachOnly };
          }
        }
      } catch (error) {
        console.error("Failed to capture screenshot:", error);
        if (!mine()) return;
        optionsRef.current.setError(copy.errors.screenshotCapture);
        end();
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
      const current = phase.current;
      if (current.phase !== "awaiting" && current.phase !== "starting") return;
      phase.current = { phase: "handled", seq: current.seq };
      try {
        if (typeof event.payload !== "string" || !event.payload) throw new Error("The selection holds no image");
        deliver(event.payload, current.toAttachments);
      } catch (error) {
        console.error("Error processing selection:", error);
      }
      setIsScreenshotLoading(false);
      timers.push(
        setTimeout(() => {
          if (phase.current.phase === "handled" && phase.current.seq === current.seq) phase.current = { phase: "idle" };
        }, SELECTION_HANDLED_RESET_MS),
      );
    })
      .then(keep)
      .catch((error) => console.error("Failed to listen for captured-selection:", error));
    listen("capture-closed", () => {
      // while this flow's start runs, the close is of the overlays that start replaces
      if (phase.current.phase === "starting") return;
      if (phase.current.phase === "awaiting") closedAt.current = Date.now();
      end();
    })
      .then(keep)
      .catch((error) => console.error("Failed to listen for capture-closed:", error));
    // An overlay whose selection the shell refused reports it through the shared storage before
    // it closes the overlays; the flow whose capture that was shows it.
    const onStorage = (event: StorageEvent) => {
      if (event.key !== CAPTURE_ERROR_KEY || !event.newValue) return;
      const awaiting = phase.current.phase === "awaiting";
      const justClosed = closedAt.current !== null && Date.now() - closedAt.current < CAPTURE_ERROR_GRACE_MS;
      if (!awaiting && !justClosed) return;
      closedAt.current = null;
      let message: unknown;
      try {
        message = (JSON.parse(event.newValue) as { message?: unknown } | null)?.message;
      } catch {
        message = null;
      }
      optionsRef.current.setError(typeof message === "string" && message ? message : copy.errors.screenshotCapture);
      end();
    };
    window.addEventListener("storage", onStorage);
    return () => {
      ended = true;
      unlisteners.forEach((u) => u());
      timers.forEach(clearTimeout);
      window.removeEventListener("storage", onStorage);
    };
  }, [deliver]);

  const captureScreenshot = useCallback(() => capture(false), [capture]);
  const captureScreenshotToAttachments = useCallback(() => capture(true), [capture]);
  return { isScreenshotLoading, captureScreenshot, captureScreenshotToAttachments };
}
