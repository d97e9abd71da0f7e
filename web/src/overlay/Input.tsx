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
        {response && (
          <section className="pellaro-answer" aria-busy={isLoading}>
            <div className="pellaro-label">
              <span>{t.assistant}</span>
              {isLoading && <span className="pellaro-streaming">{t.streaming}</span>}
            </div>
            <Markdown text={response}>{isLoading && <Caret />}</Markdown>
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
  const { contentRef, onUserResize } = useDrawerFit(flow.resizeWindow);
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

export function Input({ flow, leading }: { flow: InputFlow; leading?: ReactNode }) {
  const { input, setInput, isLoading, handleKeyPress, handlePaste, inputRef, currentConversationId } = flow;
  const hasThread = !!currentConversationId && flow.conversationHistory.length > 0;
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
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={handleKeyPress}
            onPaste={handlePaste}
          />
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
