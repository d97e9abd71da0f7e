// The bar's voice button and the voice drawer below it: Listen (the computer's audio) or Ask
// (the microphone), transcripts, starters and answers, attachments and listen-mode settings.
import * as Popover from "@radix-ui/react-popover";
import { AlertTriangle, Camera, Loader2 } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ChangeEvent } from "react";
import { useApp } from "../app/AppProvider";
import { copy } from "../copy/copy";
import { PROMPT_TEMPLATES } from "../answer/prompts";
import {
  AskModeVoiceInput,
  preloadVoiceDetector,
  prepareWhenIdle,
  type AskCaptureState,
} from "../voice/AskModeVoiceInput";
import type { SystemAudio } from "../voice/useSystemAudio";
import { AskVoiceIcon, ListenVoiceIcon } from "../voice/VoiceIcons";
import "../voice/voice.css";
import { extractImageBase64FromAttachments, type Attachment } from "./attachments";
import { DrawerResizeHandle } from "./DrawerResizeHandle";
import { Files } from "./Files";
import { ModeSwitcher } from "./ModeSwitcher";
import { PermissionFlow } from "./PermissionFlow";
import { ResultsSection } from "./ResultsSection";
import { SettingsPanel } from "./SettingsPanel";
import { Warning } from "./Warning";

const a = copy.app.speech.actions;
const st = copy.app.speech.status;

/** What the listen mode is doing, from the capture's own events; none while it is off. */
export function listenStatus(p: {
  listening: boolean;
  hearing: boolean;
  recording: boolean;
  transcribing: boolean;
  answering: boolean;
}): string | null {
  if (p.transcribing) return st.transcribing;
  if (p.hearing || p.recording) return st.hearing;
  if (p.answering) return st.answering;
  return p.listening ? st.listening : null;
}

export type VoiceSource = "system-audio" | "microphone";

/** What the drawer uses of the overlay question flow. */
export interface DrawerCompletion {
  attachedFiles: Attachment[];
  isLoading: boolean;
  isScreenshotLoading: boolean;
  captureScreenshotToAttachments: () => unknown;
  clearFiles: () => void;
  input: string;
  screenshotConfiguration: { autoPrompt: string };
  submit: (text?: string) => unknown;
  handleFileSelect: (event: ChangeEvent<HTMLInputElement>) => void;
  removeFile: (id: string) => void;
  onRemoveAllFiles: () => void;
  isFilesPopoverOpen: boolean;
  setIsFilesPopoverOpen: (open: boolean) => void;
}

export interface ListenModeControlProps {
  systemAudio: SystemAudio;
  completion: DrawerCompletion;
}

export function turnsText(messageCount: number): string {
  if (messageCount === 0) return "No history";
  const n = Math.floor(messageCount / 2);
  return `${n} ${n === 1 ? "turn" : "turns"}`;
}

export function voiceTooltip(p: {
  source: VoiceSource;
  setupShown: boolean;
  error: string;
  transcribing: boolean;
  listening: boolean;
}): string {
  if (p.source === "microphone") return "Ask Mode - Click to open voice drawer";
  if (p.setupShown) return "Listen Mode setup required - Click for instructions";
  if (p.error) return `Listen Mode error: ${p.error}`;
  if (p.transcribing) return "Listen Mode is transcribing conversation audio...";
  if (p.listening) return "Stop Listen Mode";
  return "Start Listen Mode";
}

const INITIAL_ASK_STATE: AskCaptureState = { isRecording: false, isTranscribing: false };

export function ListenModeControl({ systemAudio: s, completion }: ListenModeControlProps) {
  const { selectedAudioDevices } = useApp();
  const [source, setSource] = useState<VoiceSource>("system-audio");
  const [conversationMode, setConversationMode] = useState(false);
  const [askState, setAskState] = useState<AskCaptureState>(INITIAL_ASK_STATE);

  const captureMode = s.vadConfig.enabled ? "vad" : "ptt";
  const isAsk = source === "microphone";
  const setupShown = !isAsk && s.setupRequired;
  const recording = isAsk ? askState.isRecording : s.isRecordingInContinuousMode;
  const transcribing = isAsk ? askState.isTranscribing : s.isProcessing;
  const holdPhase = isAsk && askState.isRecording ? "holding" : s.pttPhase;
  // The stored id means nothing to the user; the title does, once the conversation has one.
  const conversationLabel = s.conversation.title || (s.conversation.id ? st.currentConversation : st.draftConversation);
  const turns = turnsText(s.conversation.messages.length);
  const open = s.isPopoverOpen;

  const latest = useRef({ s, completion });
  latest.current = { s, completion };

  // Listening starts by itself once per opening of the drawer or switch of source: a failed start
  // (signed out, backend down) is not retried in a loop, but reopening or switching tries again.
  const autoStartDone = useRef(false);
  useEffect(() => {
    if (!open) autoStartDone.current = false;
  }, [open]);
  useEffect(() => {
    if (!open || isAsk || autoStartDone.current) return;
    if (s.capturing || setupShown || transcribing) return;
    autoStartDone.current = true;
    void s.startCapture();
  }, [open, isAsk, s, setupShown, transcribing]);

  // The voice detector takes seconds to load the first time in a page (compiling the runtime's
  // WebAssembly), many more on a busy machine. The bar is only shown signed in: prepare it once
  // the bar is idle, so the first pick of Ask with voice detection only opens the microphone;
  // the drawer opening begins it at once if that has not happened yet. Neither opens the
  // microphone, and a failed preparation stays quiet until Ask is picked and tries again.
  useEffect(() => {
    if (captureMode !== "vad") return;
    return prepareWhenIdle(() => void preloadVoiceDetector());
  }, [captureMode]);
  useEffect(() => {
    if (open && captureMode === "vad") void preloadVoiceDetector();
  }, [open, captureMode]);

  // Space drives Hold-to-Record only while the Listen source is selected.
  const { setIsSystemAudioShortcutEnabled, setPendingVoiceAttachmentHandlers } = s;
  useEffect(() => {
    setIsSystemAudioShortcutEnabled(!isAsk);
  }, [isAsk, setIsSystemAudioShortcutEnabled]);

  useEffect(() => setAskState(INITIAL_ASK_STATE), [source, captureMode, s.conversation.id]);

  useEffect(() => {
    setPendingVoiceAttachmentHandlers({
      getImages: () =>
        latest.current.completion.attachedFiles
          .filter((f) => f.type.startsWith("image/") && f.base64.trim() !== "")
          .map((f) => f.base64),
      hasPending: () => latest.current.completion.attachedFiles.length > 0,
      clear: () => latest.current.completion.clearFiles(),
    });
    return () => setPendingVoiceAttachmentHandlers(null);
  }, [setPendingVoiceAttachmentHandlers]);

  // Close always stops: also a start still checking the permission or starting. When the stop
  // fails the capture may still run, so the drawer stays open with the error.
  const close = useCallback(async () => {
    const { s: current } = latest.current;
    if (!(await current.stopCapture())) return;
    current.setIsPopoverOpen(false);
    void current.resizeWindow(false);
  }, []);

  const openDrawer = useCallback(async () => {
    const { s: current } = latest.current;
    if (!current.conversation.id) await current.startNewConversation();
    latest.current.s.setIsPopoverOpen(true);
    void latest.current.s.resizeWindow(true);
  }, []);

  const chooseSource = async (next: VoiceSource) => {
    if (next === source) return;
    if (next === "microphone" && !(await s.stopCapture(false))) return;
    if (!latest.current.s.conversation.id) await latest.current.s.startNewConversation();
    autoStartDone.current = false;
    setSource(next);
    latest.current.s.setIsPopoverOpen(true);
    void latest.current.s.resizeWindow(true);
  };

  // Cmd+K / Ctrl+K toggles the conversation view while the drawer is open.
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setConversationMode((on) => !on);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  // The drawer's own close requests are refused while listening.
  const requestClose = (event: Event) => {
    event.preventDefault();
    if (!latest.current.s.capturing) void close();
  };

  const submitAsk = async (text: string) => {
    if (!text.trim()) return;
    const files = latest.current.completion.attachedFiles;
    const images = extractImageBase64FromAttachments(files);
    if (files.length > 0) latest.current.completion.clearFiles();
    await latest.current.s.submitMicrophoneTranscript(text, images);
  };

  const hearingNow = !isAsk && (s.hearing || s.isRecordingInContinuousMode);
  const status = isAsk
    ? null
    : listenStatus({
        listening: s.capturing,
        hearing: s.hearing,
        recording: s.isRecordingInContinuousMode,
        transcribing: s.isProcessing,
        answering: s.isAIProcessing,
      });
  const frame = s.capturing ? "listening" : s.error ? "error" : "none";
  // The bar is on screen all day: its icon moves only while something happens.
  const moving = open || s.capturing || recording || transcribing;
  const tooltip = voiceTooltip({ source, setupShown, error: s.error, transcribing, listening: s.capturing });
  const icon = setupShown ? (
    <AlertTriangle className="pellaro-voice-warning" data-tone="setup" size={18} aria-hidden />
  ) : s.error ? (
    <AlertTriangle className="pellaro-voice-warning" data-tone="error" size={18} aria-hidden />
  ) : isAsk ? (
    <AskVoiceIcon active moving={moving} />
  ) : (
    <ListenVoiceIcon active moving={moving} />
  );
  const inputDeviceId = selectedAudioDevices?.input?.id ?? "";
  const hasFiles = completion.attachedFiles.length > 0;

  return (
    <Popover.Root open={open}>
      <Popover.Anchor asChild>
        <button
          type="button"
          className="pellaro-voice-button"
          data-frame={frame}
          title={tooltip}
          aria-label={tooltip}
          onClick={() => void (open ? close() : openDrawer())}
        >
          {icon}
          <span>{isAsk ? "Ask" : "Listen"}</span>
        </button>
      </Popover.Anchor>
      <Popover.Portal>
        <Popover.Content
          className="pellaro-drawer pellaro-window-popup pellaro-voice-drawer"
          aria-label={(isAsk ? copy.shortcuts.actions.audioRecording : copy.shortcuts.actions.systemAudio).name}
          data-testid="voice-drawer"
          data-transparent="true"
          onOpenAutoFocus={(event) => event.preventDefault()}
          onInteractOutside={requestClose}
          onEscapeKeyDown={requestClose}
        >
          <div className="pellaro-drawer-header">
            <div className="pellaro-voice-sources" role="group">
              <button
                type="button"
                className="pellaro-text-button"
                data-active={!isAsk}
                onClick={() => void chooseSource("system-audio")}
              >
                Listen
              </button>
              <button
                type="button"
                className="pellaro-text-button"
                data-active={isAsk}
                onClick={() => void chooseSource("microphone")}
              >
                Ask
              </button>
            </div>
            <div className="pellaro-voice-actions">
              {!setupShown && (
                <>
                  <button
                    type="button"
                    className="pellaro-text-button"
                    title="Capture screenshot and attach it to the next prompt"
                    disabled={completion.isLoading || completion.isScreenshotLoading}
                    onClick={() => void completion.captureScreenshotToAttachments()}
                  >
                    {completion.isScreenshotLoading ? (
                      <Loader2 className="pellaro-spinner" size={12} aria-hidden />
                    ) : (
                      <Camera size={12} aria-hidden />
                    )}
                    {a.screenshot}
                  </button>
                  <Files {...completion} />
                  {hasFiles && !completion.isLoading && (
                    <button
                      type="button"
                      className="pellaro-text-button"
                      title="Send attached screenshots/files now"
                      onClick={() =>
                        void completion.submit(
                          completion.input.trim() ? undefined : completion.screenshotConfiguration.autoPrompt,
                        )
                      }
                    >
                      Send now
                    </button>
                  )}
                  <button
                    type="button"
                    className="pellaro-text-button"
                    title={a.newConversationTitle}
                    onClick={async () => {
                      autoStartDone.current = false;
                      await latest.current.s.startNewConversation();
                      latest.current.s.setIsPopoverOpen(true);
                    }}
                  >
                    {a.new}
                  </button>
                </>
              )}
              <button type="button" className="pellaro-text-button" onClick={() => void close()}>
                {a.close}
              </button>
            </div>
          </div>
          <div className="pellaro-voice-row">
            {setupShown ? (
              <strong>Setup Required</strong>
            ) : (
              <ModeSwitcher
                isVadMode={s.vadConfig.enabled}
                onModeChange={(vad) => void s.updateVadConfiguration({ ...s.vadConfig, enabled: vad })}
                disabled={recording || transcribing}
                isRecording={recording}
                isProcessing={transcribing}
                isAIProcessing={s.isAIProcessing}
                recordingProgress={s.recordingProgress}
                maxDuration={s.vadConfig.max_recording_duration_secs}
                pttPhase={holdPhase}
              />
            )}
          </div>
          {status && (
            <div className="pellaro-voice-row pellaro-voice-status" role="status" data-hearing={hearingNow}>
              <span className="pellaro-voice-status-mark" aria-hidden />
              <span>{status}</span>
            </div>
          )}
          <div className="pellaro-voice-row" title={`${conversationLabel} · ${turns}`}>
            <span className="pellaro-label">Conversation</span>
            <span className="pellaro-muted">{conversationLabel}</span>
            <span className="pellaro-muted">{turns}</span>
          </div>
          <div className="pellaro-drawer-body" ref={s.scrollAreaRef}>
            {s.error && !setupShown && (
              <div className="pellaro-error-box" role="alert">
                <strong>Error</strong> {s.error}
              </div>
            )}
            {setupShown ? (
              <PermissionFlow
                onPermissionGranted={() => void latest.current.s.startCapture()}
                onPermissionDenied={() => {}}
              />
            ) : (
              <>
                <ResultsSection
                  lastTranscription={s.lastTranscription}
                  lastAIResponse={s.lastAIResponse}
                  isAIProcessing={s.isAIProcessing}
                  conversation={s.conversation}
                  conversationMode={conversationMode}
                  setConversationMode={setConversationMode}
                  firstAnswerStarter={s.firstAnswerStarter}
                  localAnswerPipeline={s.localAnswerPipeline}
                  streamSession={s.streamSession}
                  lastTurnImages={s.lastTurnImages}
                  lastTurnAttachmentDigest={s.lastTurnAttachmentDigest}
                />
                <div className="pellaro-voice-panels">
                  <SettingsPanel
                    vadConfig={s.vadConfig}
                    onUpdateVadConfig={(config) => void s.updateVadConfiguration(config)}
                    useSystemPrompt={s.useSystemPrompt}
                    setUseSystemPrompt={s.setUseSystemPrompt}
                    contextContent={s.contextContent}
                    setContextContent={s.setContextContent}
                    templates={PROMPT_TEMPLATES}
                  />
                  <Warning isVadMode={s.vadConfig.enabled} />
                </div>
              </>
            )}
          </div>
          {isAsk && !setupShown && (
            <AskModeVoiceInput
              key={`${inputDeviceId}-${captureMode}-${s.conversation.id || "draft"}`}
              submit={submitAsk}
              setErrorMessage={s.setVoiceError}
              microphoneDeviceId={inputDeviceId}
              captureMode={captureMode}
              isActive={open}
              onCaptureStateChange={setAskState}
            />
          )}
          <DrawerResizeHandle resizeWindow={s.resizeWindow} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
