// The typed-question field and the drawer that grows below the bar with the answer.
import * as Popover from "@radix-ui/react-popover";
import * as Switch from "@radix-ui/react-switch";
import { Loader2, X } from "lucide-react";
import { type ReactNode } from "react";
import { copy } from "../copy/copy";
import { getPlatform } from "../settings/shortcuts";
import { CopyButton } from "../ui/CopyButton";
import { Markdown } from "../ui/Markdown";
import { AttachmentContext } from "./AttachmentContext";
import { DrawerResizeHandle } from "./DrawerResizeHandle";
import { useDrawerFit } from "./useDrawerFit";
import { MessageHistory } from "./MessageHistory";
import { ThreadMessages } from "./ThreadMessages";
import type { InputFlow } from "./types";

const t = copy.app.completion;
const s = copy.app.speech.statusIndicator;

export const FOCUS_AFTER_TOGGLE_MS = 100;

export function keyHint(): string {
  return `${getPlatform() === "macos" ? "⌘" : "Ctrl"}+K`;
}

export function statusLine(digestStatus: string | null): string {
  if (digestStatus === "reading") return s.digestReading;
  if (digestStatus === "validating") return s.digestValidating;
  return t.generatingResponse;
}

export function Caret() {
  return <span className="pellaro-caret" aria-hidden />;
}

/** The drawer's header: title, keep-engaged switch, copy and the cancel/close button. */
function DrawerHeader({ flow }: { flow: InputFlow }) {
  const { keepEngaged, setKeepEngaged, isLoading, response, cancel, reset, startNewConversation, inputRef } = flow;
  const onClose = () => {
    if (isLoading) cancel();
    else if (keepEngaged) {
      setKeepEngaged(false);
      startNewConversation();
    } else reset();
  };
  return (
    <div className="pellaro-drawer-header">
      <span className="pellaro-drawer-title">{keepEngaged ? t.conversationStream : t.activeTelemetry}</span>
      <div className="pellaro-row">
        <kbd className="pellaro-kbd">{keyHint()}</kbd>
        <Switch.Root
          className="pellaro-switch"
          checked={keepEngaged}
          aria-label={t.conversationStream}
          onCheckedChange={(on) => {
            setKeepEngaged(on);
            setTimeout(() => inputRef.current?.focus(), FOCUS_AFTER_TOGGLE_MS);
          }}
        >
          <Switch.Thumb className="pellaro-switch-thumb" />
        </Switch.Root>
        {response && <CopyButton content={response} />}
        {isLoading ? (
          <button type="button" className="pellaro-icon-button" title={copy.common.states.cancel} onClick={onClose}>
            <X size={14} aria-hidden />
          </button>
        ) : (
          <button
            type="button"
            className="pellaro-icon-button"
            aria-label={t.close}
            title={t.closeConversation}
            onClick={onClose}
          >
            <X size={14} aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}

function DrawerBody({ flow }: { flow: InputFlow }) {
  const { error, isLoading, response, digestStatus, lastTurnImages, lastTurnAttachmentDigest, keepEngaged } = flow;
  // The field is emptied once the answer is in, and a spoken question was never typed there:
  // the answer keeps its question above it. Kept engaged, the thread below shows it instead.
  const asked = response && !keepEngaged ? flow.askedQuestion.trim() : "";
  const history = flow.conversationHistory;
  // While an answer is shown, the newest message of the thread is that answer.
  const thread = response ? history.slice(0, -1) : history;
  return (
    <div className="pellaro-drawer-body pellaro-scroll" ref={flow.scrollAreaRef} data-drawer-body="true">
      <div className="pellaro-drawer-content" data-drawer-content>
        {error && (
          <div className="pellaro-error-box" role="alert">
            <strong>Error:</strong> {error}
          </div>
        )}
        {isLoading && !response && <div className="pellaro-status-line">{statusLine(digestStatus)}</div>}
        {asked && (
          <section className="pellaro-asked" data-testid="asked-question">
            <div className="pellaro-label">{t.you}</div>
            <p>{asked}</p>
          </section>
        )}
        {response && (
          <section className="pellaro-answer" aria-busy={isLoading}>
            <div className="pellaro-label">
              <span>{t.assistant}</span>
              {isLoading && <span className="pellaro-streaming">{t.streaming}</span>}
            </div>
            <Markdown text={response} streaming={isLoading}>
              {isLoading && <Caret />}
            </Markdown>
          </section>
        )}
        {!isLoading && lastTurnImages.length > 0 && lastTurnAttachmentDigest && (
          <AttachmentContext images={lastTurnImages} digestMarkdown={lastTurnAttachmentDigest} />
        )}
        {keepEngaged && history.length > 1 && <ThreadMessages messages={thread} />}
      </div>
    </div>
  );
}

/** The drawer below the bar, with the window sized to what it shows. */
function Drawer({ flow }: { flow: InputFlow }) {
  const { contentRef, onUserResize } = useDrawerFit(flow.resizeWindow, flow.isLoading);
  return (
    <Popover.Content
      ref={contentRef}
      className="pellaro-drawer pellaro-window-popup"
      aria-label={flow.keepEngaged ? t.conversationStream : t.activeTelemetry}
      data-transparent="true"
      onOpenAutoFocus={(event) => event.preventDefault()}
      onInteractOutside={(event) => event.preventDefault()}
      onEscapeKeyDown={(event) => event.preventDefault()}
    >
      <DrawerHeader flow={flow} />
      <DrawerBody flow={flow} />
      <DrawerResizeHandle
        resizeWindow={(value) => (typeof value === "number" ? onUserResize(value) : flow.resizeWindow(value))}
      />
    </Popover.Content>
  );
}

/**
 * The web engine keeps at most this many characters in a text field and drops the rest of a
 * paste without a word; the field says so once a question reaches it, before it is sent.
 */
export const QUESTION_MAX_CHARS = 524_288;

export function Input({ flow, leading }: { flow: InputFlow; leading?: ReactNode }) {
  const { input, setInput, isLoading, handleKeyPress, handlePaste, inputRef, currentConversationId } = flow;
  const hasThread = !!currentConversationId && flow.conversationHistory.length > 0;
  const atLimit = input.length >= QUESTION_MAX_CHARS;
  return (
    <Popover.Root open={flow.isPopoverOpen}>
      <Popover.Anchor asChild>
        <div className="pellaro-input-row">
          {leading}
          <input
            ref={inputRef}
            className="pellaro-question-input"
            value={input}
            placeholder={hasThread ? t.continueConversationPlaceholder : t.askPlaceholder}
            disabled={isLoading}
            maxLength={QUESTION_MAX_CHARS}
            aria-describedby={atLimit ? "pellaro-question-limit" : undefined}
            onChange={(event) => setInput(event.target.value.slice(0, QUESTION_MAX_CHARS))}
            onKeyDown={handleKeyPress}
            onPaste={handlePaste}
          />
          {atLimit && (
            <span id="pellaro-question-limit" className="pellaro-input-notice" role="status">
              {t.questionAtLimit(QUESTION_MAX_CHARS.toLocaleString("en-US"))}
            </span>
          )}
          {isLoading ? (
            <Loader2 className="pellaro-spinner" size={15} aria-hidden />
          ) : (
            hasThread && (
              <MessageHistory
                conversationHistory={flow.conversationHistory}
                onStartNewConversation={flow.startNewConversation}
                messageHistoryOpen={flow.messageHistoryOpen}
                setMessageHistoryOpen={flow.setMessageHistoryOpen}
              />
            )
          )}
        </div>
      </Popover.Anchor>
      <Popover.Portal>
        <Drawer flow={flow} />
      </Popover.Portal>
    </Popover.Root>
  );
}
