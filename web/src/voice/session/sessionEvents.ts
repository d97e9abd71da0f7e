// The seven transcription-session events and how each reaches the voice features' callbacks.
// Events that name a session need an id that the filters accept; "stream_debug" and
// "stream_error" are judged on whatever id they carry (the shell's own debug lines carry none).
import type { CaptureMode } from "./streamSession";

export type VoiceSource = "system-audio" | "microphone";

export interface StreamStartedInfo {
  source: VoiceSource;
  sessionId: string;
  captureMode: CaptureMode;
  startedAtMs: number;
  payload: Record<string, unknown>;
}
export interface AudioReadyInfo {
  source: VoiceSource;
  sessionId: string;
  payload: Record<string, unknown>;
}
export interface TranscriptPartialInfo {
  sessionId: string;
  source: VoiceSource;
  captureMode: CaptureMode;
  text: string;
  offsetMs?: number;
}
export interface TranscriptFinalInfo {
  sessionId: string;
  source: VoiceSource;
  captureMode: CaptureMode;
  text: string;
  durationMs?: number;
}
export interface StreamDebugInfo {
  source: VoiceSource;
  level: string;
  message: string;
  payload: Record<string, unknown>;
}
export interface StreamErrorInfo {
  source: VoiceSource;
  sessionId?: string;
  code: string;
  message: string;
  payload: Record<string, unknown>;
}
export interface StreamClosedInfo {
  source: VoiceSource;
  sessionId: string;
  reason?: string;
  payload: Record<string, unknown>;
}

export interface VoiceSessionCallbacks {
  onStreamStarted?: (info: StreamStartedInfo) => void;
  onAudioReady?: (info: AudioReadyInfo) => void;
  onTranscriptPartial?: (info: TranscriptPartialInfo) => void;
  onTranscriptFinal?: (info: TranscriptFinalInfo) => void | Promise<void>;
  onStreamDebug?: (info: StreamDebugInfo) => void;
  onStreamError?: (info: StreamErrorInfo) => void;
  onStreamClosed?: (info: StreamClosedInfo) => void;
  onSetupError?: (error: unknown) => void;
}

export interface SessionEventContext extends VoiceSessionCallbacks {
  source: VoiceSource;
  defaultCaptureMode: CaptureMode;
  isActive?: () => boolean;
  shouldHandleSession?: (sessionId: string | undefined) => boolean;
}

/** In the order the listeners are registered. */
export const SESSION_EVENT_NAMES = [
  "stream_started",
  "audio_stream_ready",
  "stt_partial",
  "stt_final",
  "stream_debug",
  "stream_error",
  "stream_closed",
] as const;
export type SessionEventName = (typeof SESSION_EVENT_NAMES)[number];

function asObject(payload: unknown): Record<string, unknown> {
  return typeof payload === "object" && payload !== null && !Array.isArray(payload)
    ? (payload as Record<string, unknown>)
    : {};
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

function accepted(ctx: SessionEventContext, sessionId: string | undefined): boolean {
  if (ctx.isActive && !ctx.isActive()) return false;
  return !ctx.shouldHandleSession || ctx.shouldHandleSession(sessionId);
}

/** Applies one event to the callbacks; resolves when an awaited callback ("stt_final") is done. */
export async function dispatchSessionEvent(
  name: SessionEventName,
  rawPayload: unknown,
  ctx: SessionEventContext,
  now: () => number = Date.now,
): Promise<void> {
  const payload = asObject(rawPayload);
  const sessionId = text(payload.sessionId) || undefined;
  const captureMode: CaptureMode =
    payload.captureMode === "ptt" || payload.captureMode === "vad" ? payload.captureMode : ctx.defaultCaptureMode;
  const { source } = ctx;

  if (name === "stream_debug" || name === "stream_error") {
    if (!accepted(ctx, sessionId)) return;
    if (name === "stream_debug") {
      ctx.onStreamDebug?.({
        source,
        level: text(payload.level) ?? "info",
        message: text(payload.message) ?? "Streaming debug event",
        payload,
      });
    } else {
      ctx.onStreamError?.({
        source,
        sessionId,
        code: payload.code === undefined || payload.code === null ? "unknown" : String(payload.code),
        message: text(payload.message) ?? "Streaming error",
        payload,
      });
    }
    return;
  }

  if (sessionId === undefined || !accepted(ctx, sessionId)) return;
  switch (name) {
    case "stream_started":
      ctx.onStreamStarted?.({
        source,
        sessionId,
        captureMode,
        startedAtMs: num(payload.startedAtMs) ?? now(),
        payload,
      });
      return;
    case "audio_stream_ready":
      ctx.onAudioReady?.({ source, sessionId, payload });
      return;
    case "stt_partial":
      ctx.onTranscriptPartial?.({
        sessionId,
        source,
        captureMode,
        text: text(payload.text) ?? "",
        offsetMs: num(payload.offsetMs),
      });
      return;
    case "stt_final":
      await ctx.onTranscriptFinal?.({
        sessionId,
        source,
        captureMode,
        text: text(payload.text) ?? "",
        durationMs: num(payload.durationMs),
      });
      return;
    case "stream_closed":
      ctx.onStreamClosed?.({ source, sessionId, reason: text(payload.reason), payload });
      return;
  }
}
