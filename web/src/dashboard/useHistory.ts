import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { CONVERSATION_DELETED_KEY, CONVERSATION_SELECTED_KEY, safeLocalStorage } from "../settings/storage";
import { deleteConversation, getConversationSummaries } from "../db/conversations";
import { DOWNLOAD_SUCCESS_DISPLAY_MS } from "../db/ids";
import { conversationFileName, conversationToMarkdown, offerDownload } from "../db/markdown";
import type { Conversation, ConversationSummary } from "../db/types";

/**
 * The history operations. The list holds each stored conversation without its messages (the
 * shown one reads its own). `listAll` false: only the per-conversation actions (export, delete,
 * hand to the overlay), without reading the list, as a conversation view needs.
 */
export function useHistory({ listAll = true }: { listAll?: boolean } = {}) {
  const [conversations, setConversations] = useState<ConversationSummary[]>([]);
  const [isLoading, setLoading] = useState(listAll);
  const [search, setSearch] = useState("");
  const [viewingConversation, setViewingConversation] = useState<Conversation | null>(null);
  const [downloadedConversations, setDownloaded] = useState<Set<string>>(new Set());
  const [deleteConfirm, setDeleteConfirm] = useState<string | null>(null);
  const [isDownloaded, setIsDownloaded] = useState(false);
  const [isAttached, setIsAttached] = useState(false);
  const timers = useRef<number[]>([]);

  const later = (fn: () => void) => timers.current.push(window.setTimeout(fn, DOWNLOAD_SUCCESS_DISPLAY_MS));
  useEffect(() => () => timers.current.forEach((t) => window.clearTimeout(t)), []);

  const refreshConversations = useCallback(async () => {
    setLoading(true);
    try {
      setConversations(await getConversationSummaries());
    } catch (error) {
      console.error("Failed to load conversations:", error);
      setConversations([]);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (listAll) void refreshConversations();
  }, [listAll, refreshConversations]);

  const unmark = (id: string) =>
    setDownloaded((set) => {
      const next = new Set(set);
      next.delete(id);
      return next;
    });

  /** Offers the Markdown file; false when that failed (then no "Downloaded" state shows). */
  const handleDownloadConversation = (conversation: Conversation, event?: MouseEvent): boolean => {
    event?.stopPropagation();
    setDownloaded((set) => new Set(set).add(conversation.id));
    try {
      offerDownload(conversationToMarkdown(conversation), conversationFileName(conversation.title));
      later(() => unmark(conversation.id));
      return true;
    } catch (error) {
      console.error("Failed to download conversation:", error);
      unmark(conversation.id);
      return false;
    }
  };

  const handleDownload = (conversation: Conversation, event?: MouseEvent) => {
    if (!handleDownloadConversation(conversation, event)) return;
    setIsDownloaded(true);
    later(() => setIsDownloaded(false));
  };

  /** True when the conversation was deleted; a failure is logged and the conversation stays. */
  const confirmDelete = async (): Promise<boolean> => {
    const id = deleteConfirm;
    if (!id) return false;
    try {
      setViewingConversation(null);
      await deleteConversation(id);
      setConversations((list) => list.filter((c) => c.id !== id));
      window.dispatchEvent(new CustomEvent("conversationDeleted", { detail: id }));
      // the window event stays in this window; the bar hears of the deletion through the storage
      safeLocalStorage.setItem(CONVERSATION_DELETED_KEY, JSON.stringify({ id, timestamp: Date.now() }));
      return true;
    } catch (error) {
      console.error("Failed to delete conversation:", error);
      return false;
    } finally {
      setDeleteConfirm(null);
    }
  };

  const handleAttachToOverlay = (id: string) => {
    safeLocalStorage.setItem(CONVERSATION_SELECTED_KEY, JSON.stringify({ id, timestamp: Date.now() }));
    setIsAttached(true);
    later(() => setIsAttached(false));
  };

  return {
    conversations,
    isLoading,
    search,
    setSearch,
    viewingConversation,
    downloadedConversations,
    deleteConfirm,
    isDownloaded,
    isAttached,
    refreshConversations,
    handleViewConversation: (c: Conversation | null) => setViewingConversation(c),
    handleDownloadConversation,
    handleDownload,
    handleDeleteConfirm: (id: string) => setDeleteConfirm(id),
    confirmDelete,
    cancelDelete: () => setDeleteConfirm(null),
    handleAttachToOverlay,
  };
}
