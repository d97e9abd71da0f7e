// One conversation: read it, continue it with typed questions and images, export it, hand it
// to the overlay bar or delete it. Shown as a page or as the right pane of the list page.
import * as Dialog from "@radix-ui/react-dialog";
import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { Check, Download, Loader2, MoreHorizontal, Send, Trash2, Upload, User } from "lucide-react";
import { Fragment, memo, startTransition, useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { useApp } from "../../app/AppProvider";
import { copy } from "../../copy/copy";
import { getConversationById } from "../../db/conversations";
import type { Conversation } from "../../db/types";
import { AttachmentContext } from "../../overlay/AttachmentContext";
import { useChatCompletion } from "../../overlay/useChatCompletion";
import { Badge } from "../../ui/Card";
import { CompanyLogoIcon } from "../../ui/CompanyLogoIcon";
import { Empty } from "../../ui/Empty";
import { Markdown } from "../../ui/Markdown";
import { PageLayout } from "../../ui/PageLayout";
import { useHistory } from "../useHistory";
import { ChatFiles } from "./ChatFiles";
import { ChatScreenshot } from "./ChatScreenshot";
import { dayKey, formatDay, formatTime, fresher } from "./dates";
import { useStoredChanges } from "./useStoredChanges";

const t = copy.chats.conversation;
const digestText: Record<string, string> = {
  reading: copy.app.speech.statusIndicator.digestReading,
  validating: copy.app.speech.statusIndicator.digestValidating,
};

export const unsavedConversation = (id: string, now = Date.now()): Conversation => ({
  id,
  title: copy.errors.newConversationTitle,
  messages: [],
  createdAt: now,
  updatedAt: now,
});

export interface ViewProps {
  conversationId: string;
  chrome?: "page" | "panel";
  onDeleted?: (id: string) => void;
  onChange?: (conversation: Conversation) => void;
}

// Memoised: the list page re-renders on every search keystroke, the shown conversation need not.
export const View = memo(function View({ conversationId, chrome = "page", onDeleted, onChange }: ViewProps) {
  const navigate = useNavigate();
  const { activeAnswerStyle } = useApp();
  const history = useHistory({ listAll: false });
  const [conversation, setConversation] = useState<Conversation | null>(null);
  const [isLoading, setLoading] = useState(true);
  const flow = useChatCompletion(conversationId, conversation, setConversation);

  useEffect(() => {
    let live = true;
    setLoading(true);
    void getConversationById(conversationId)
      .catch(() => null)
      .then((found) => {
        if (!live) return;
        // Rendered as a transition, which yields to the page's frames: the messages' Markdown
        // takes tens of milliseconds, and the conversation list beside this pane paints first.
        startTransition(() => {
          setConversation(found ?? unsavedConversation(conversationId));
          setLoading(false);
        });
      });
    return () => {
      live = false;
    };
  }, [conversationId]);

  // The bar may add turns to this conversation ("Inject in Overlay"): a newer stored version
  // replaces the one shown. A reread that ends after the id changed is dropped.
  const idRef = useRef(conversationId);
  idRef.current = conversationId;
  const reread = useCallback(async () => {
    const id = conversationId;
    const found = await getConversationById(id);
    if (idRef.current !== id || !found) return found;
    setConversation((held) => (held && held.id === id ? fresher(found, held) : found));
    return found;
  }, [conversationId]);
  useStoredChanges(() => void reread());

  // Panel: the list page learns every new version (a new conversation once it has content).
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  useEffect(() => {
    if (chrome === "panel" && conversation && conversation.id === conversationId && conversation.messages.length)
      onChangeRef.current?.(conversation);
  }, [chrome, conversation, conversationId]);

  // To the end whenever the number of messages changes: instantly the first time, then smoothly.
  const count = conversation?.messages.length ?? 0;
  const scrolled = useRef(false);
  useEffect(() => {
    if (!count) return;
    flow.messagesEndRef.current?.scrollIntoView?.({ behavior: scrolled.current ? "smooth" : "auto", block: "nearest" });
    scrolled.current = true;
  }, [count, flow.messagesEndRef]);

  const shown = conversation ?? unsavedConversation(conversationId);
  const title = shown.title || copy.errors.newConversationTitle;

  // "Downloaded" shows for a second only; where the file went stays said.
  const [exported, setExported] = useState(false);
  useEffect(() => {
    if (history.isDownloaded) setExported(true);
  }, [history.isDownloaded]);

  // The export is of what is stored now, which may hold turns the bar added since this view read it.
  // Until the first read is in, the view holds nothing: the placeholder it shows meanwhile (stamped
  // now, so newer than anything stored) must not be exported in place of the stored conversation.
  const exportFresh = async () => {
    const held = conversation;
    const stored = await reread();
    history.handleDownload(held ? fresher(stored, held) : (stored ?? shown));
  };

  const confirmDelete = async () => {
    const deleted = await history.confirmDelete();
    if (!deleted) return;
    if (chrome === "panel") onDeleted?.(conversationId);
    else navigate(-1);
  };

  const header = (
    <div className="pellaro-view-header">
      <div className="pellaro-row">
        {chrome === "panel" && (
          <h2
            className="pellaro-view-title"
            // The whole title as a tooltip only when the ellipsis cut it.
            onMouseEnter={(event) => {
              const el = event.currentTarget;
              el.title = el.scrollWidth > el.clientWidth ? title : "";
            }}
          >
            {title}
          </h2>
        )}
        {activeAnswerStyle && (
          <Badge variant="secondary" className="pellaro-upper">
            {activeAnswerStyle.name}
          </Badge>
        )}
      </div>
      <div className="pellaro-row">
        <button
          type="button"
          className="pellaro-secondary-button"
          disabled={history.isAttached}
          onClick={() => history.handleAttachToOverlay(conversationId)}
        >
          {history.isAttached ? (
            <>
              <Check size={14} /> {t.attached}
            </>
          ) : (
            <>
              <Upload size={14} /> {t.injectTitle}
            </>
          )}
        </button>
        <DropdownMenu.Root>
          <DropdownMenu.Trigger className="pellaro-icon-button" aria-label={t.moreActions}>
            <MoreHorizontal size={16} />
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="pellaro-popover pellaro-menu" align="end" sideOffset={4}>
              <DropdownMenu.Item className="pellaro-menu-item" onSelect={() => void exportFresh()}>
                {history.isDownloaded ? <Check size={14} /> : <Download size={14} />}
                {history.isDownloaded ? t.downloaded : t.exportMarkdown}
              </DropdownMenu.Item>
              <DropdownMenu.Item
                className="pellaro-menu-item pellaro-danger"
                onSelect={() => history.handleDeleteConfirm(conversationId)}
              >
                <Trash2 size={14} /> {t.purgeRecord}
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
    </div>
  );

  const body = (
    <div className="pellaro-view">
      {header}
      {exported && (
        <p className="pellaro-muted pellaro-view-note" role="status">
          {t.exportedTo}
        </p>
      )}
      <div className="pellaro-view-messages">
        {isLoading ? (
          <div className="pellaro-skeleton" aria-busy="true" />
        ) : shown.messages.length === 0 ? (
          <Empty title={t.noMessages} description={t.emptyDescription} />
        ) : (
          shown.messages.map((m, i) => {
            const newDay = i === 0 || dayKey(shown.messages[i - 1].timestamp) !== dayKey(m.timestamp);
            const mine = m.role === "user";
            return (
              <Fragment key={m.id}>
                {newDay && <div className="pellaro-day-separator">{formatDay(m.timestamp)}</div>}
                <div className={`pellaro-message ${mine ? "mine" : "theirs"}`} data-role={m.role}>
                  <div className="pellaro-message-avatar">
                    {mine ? <User size={14} /> : <CompanyLogoIcon className="pellaro-avatar-logo" />}
                  </div>
                  <div className="pellaro-message-bubble">
                    <Markdown text={m.content} />
                    <div className="pellaro-message-meta">
                      <span>{formatTime(m.timestamp)}</span>
                      <span>{mine ? t.you : t.assistant}</span>
                    </div>
                  </div>
                </div>
              </Fragment>
            );
          })
        )}
        {flow.isLoading && flow.digestStatus && digestText[flow.digestStatus] && (
          <p className="pellaro-status-line">{digestText[flow.digestStatus]}</p>
        )}
        {!flow.isLoading && flow.lastTurnImages.length > 0 && flow.lastTurnAttachmentDigest && (
          <AttachmentContext images={flow.lastTurnImages} digestMarkdown={flow.lastTurnAttachmentDigest} />
        )}
        <div ref={flow.messagesEndRef} />
      </div>
      {flow.error && (
        <p className="pellaro-error" role="alert">
          {t.errorPrefix} {flow.error}
        </p>
      )}
      <div className="pellaro-view-input">
        <ChatFiles flow={flow} />
        <ChatScreenshot flow={flow} />
        <textarea
          ref={flow.inputRef}
          rows={2}
          placeholder={t.inputPlaceholder}
          value={flow.input}
          onChange={(e) => flow.setInput(e.target.value)}
          onKeyDown={flow.handleKeyPress}
          onPaste={flow.handlePaste}
        />
        <button
          type="button"
          className="pellaro-primary-button pellaro-icon-button"
          title={t.sendMessage}
          aria-label={t.sendMessage}
          disabled={flow.isLoading || !flow.input.trim()}
          onClick={() => void flow.submit()}
        >
          {flow.isLoading ? <Loader2 className="pellaro-spin" size={16} /> : <Send size={16} />}
        </button>
      </div>
      <Dialog.Root open={history.deleteConfirm === conversationId} onOpenChange={(o) => !o && history.cancelDelete()}>
        <Dialog.Portal>
          <Dialog.Overlay className="pellaro-dialog-overlay" />
          <Dialog.Content className="pellaro-dialog">
            <Dialog.Title>{copy.chats.deleteDialog.title}</Dialog.Title>
            <Dialog.Description>{copy.chats.deleteDialog.description}</Dialog.Description>
            <div className="pellaro-dialog-actions">
              <button type="button" onClick={history.cancelDelete}>
                {copy.common.states.cancel}
              </button>
              <button type="button" className="pellaro-danger-button" onClick={() => void confirmDelete()}>
                {copy.common.states.delete}
              </button>
            </div>
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );

  if (chrome === "panel") return body;
  return (
    <PageLayout title={title} description={t.cyclesInSession(shown.messages.length)} allowBackButton>
      {body}
    </PageLayout>
  );
});
