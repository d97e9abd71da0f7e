// Listens to the transcription-session events while enabled and hands them to the callbacks.
// Callbacks and filters are read through a ref, so a re-render never re-registers the listeners
// (an event arriving between an unlisten and the next listen would be lost).
import { useEffect, useRef } from "react";
import { listen, type UnlistenFn } from "../../shell/bridge";
import type { CaptureMode } from "./streamSession";
import {
  SESSION_EVENT_NAMES,
  dispatchSessionEvent,
  type SessionEventContext,
  type VoiceSessionCallbacks,
  type VoiceSource,
} from "./sessionEvents";

export interface VoiceTranscriptSessionOptions extends VoiceSessionCallbacks {
  enabled: boolean;
  source: VoiceSource;
  defaultCaptureMode?: CaptureMode;
  isActive?: () => boolean;
  shouldHandleSession?: (sessionId: string | undefined) => boolean;
}

export interface VoiceSessionOptions extends Omit<VoiceTranscriptSessionOptions, "defaultCaptureMode"> {
  captureMode?: CaptureMode;
}

export function useVoiceTranscriptSession(options: VoiceTranscriptSessionOptions): void {
  const latest = useRef(options);
  latest.current = options;
  const { enabled, source } = options;
  const defaultCaptureMode = options.defaultCaptureMode ?? "vad";

  useEffect(() => {
    if (!enabled) return;
    let disposed = false;
    const unlisteners: UnlistenFn[] = [];
    const context = (): SessionEventContext => {
      const o = latest.current;
      return {
        ...o,
        source,
        defaultCaptureMode,
        isActive: o.isActive,
        shouldHandleSession: o.shouldHandleSession,
      };
    };
    const register = async () => {
      for (const name of SESSION_EVENT_NAMES) {
        try {
          const unlisten = await listen(name, (event) => {
            void dispatchSessionEvent(name, event.payload, context()).catch((error: unknown) => {
              console.error("[voice-session] callback failed:", name, error);
            });
          });
          if (disposed) unlisten();
          else unlisteners.push(unlisten);
        } catch (error) {
          if (!disposed) latest.current.onSetupError?.(error);
          return;
        }
        if (disposed) return;
      }
    };
    void register();
    return () => {
      disposed = true;
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
  }, [enabled, source, defaultCaptureMode]);
}

export function useVoiceSession(options: VoiceSessionOptions): void {
  const { captureMode, ...rest } = options;
  useVoiceTranscriptSession({ ...rest, defaultCaptureMode: captureMode });
}
