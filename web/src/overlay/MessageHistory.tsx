import * as Popover from "@radix-ui/react-popover";
import { MessagesSquare } from "lucide-react";
import { copy } from "../copy/copy";
import type { Message } from "../db/types";
import { DrawerResizeHandle } from "./DrawerResizeHandle";
import { ThreadMessages } from "./ThreadMessages";
import { resizeWindow } from "./useWindowResize";

const t = copy.app.completion;

export interface MessageHistoryProps {
  conversationHistory: Message[];
  onStartNewConversation: () => void;
  messageHistoryOpen: boolean;
  setMessageHistoryOpen: (open: boolean) => void;
}

/** The thread button and its popup the width of the window. */
export function MessageHistory({
  conversationHistory,
  onStartNewConversation,
  messageHistoryOpen,
  setMessageHistoryOpen,
}: MessageHistoryProps) {
  const count = conversationHistory.length;
  return (
    <Popover.Root open={messageHistoryOpen} onOpenChange={setMessageHistoryOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="pellaro-chip" aria-label={t.viewCurrentConversation}>
          <MessagesSquare size={13} aria-hidden />
          <span>{count}</span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          className="pellaro-popup pellaro-window-popup"
          aria-label={t.threadHeader(count)}
          data-transparent="true"
          onOpenAutoFocus={(event) => event.preventDefault()}
        >
          <div className="pellaro-popup-header">
            <span>{t.threadHeader(count)}</span>
            <div className="pellaro-row">
              <button
                type="button"
                className="pellaro-text-button"
                onClick={() => {
                  onStartNewConversation();
                  setMessageHistoryOpen(false);
                }}
              >
                {t.newChat}
              </button>
              <button type="button" className="pellaro-text-button" onClick={() => setMessageHistoryOpen(false)}>
                {t.close}
              </button>
            </div>
          </div>
          <div className="pellaro-scroll">
            <ThreadMessages messages={conversationHistory} />
          </div>
          <DrawerResizeHandle resizeWindow={resizeWindow} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
