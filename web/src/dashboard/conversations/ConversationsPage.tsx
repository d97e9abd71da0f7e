// The conversation history: the stored conversations by day with a search field on the left,
// the selected one on the right.
import { MessagesSquare, Plus, Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate, useParams } from "react-router-dom";
import { copy } from "../../copy/copy";
import { dashboardCopy } from "../../copy/dashboardCopy";
import { generateConversationId } from "../../db/ids";
import type { Conversation } from "../../db/types";
import { Empty } from "../../ui/Empty";
import { PageLayout } from "../../ui/PageLayout";
import { useHistory } from "../useHistory";
import { View } from "./ConversationView";
import { displayedList, groupByDay } from "./dates";
import { HistoryList } from "./HistoryList";
import { useStoredChanges } from "./useStoredChanges";

const t = copy.chats.page;

export function Dashboard() {
  const navigate = useNavigate();
  const history = useHistory();
  const [selected, setSelected] = useState<string | null>(null);
  const [changed, setChanged] = useState<Map<string, Conversation>>(new Map());
  const [deleted, setDeleted] = useState<Set<string>>(new Set());

  const list = useMemo(
    () => displayedList(history.conversations, changed, deleted),
    [history.conversations, changed, deleted],
  );
  const groups = useMemo(() => groupByDay(list, history.search), [list, history.search]);
  // A search that leaves the selected conversation out of the list leaves it out of the pane as
  // well (the selection is kept: clearing the search shows it again).
  const hiddenBySearch =
    selected !== null &&
    history.search.trim() !== "" &&
    !groups.some((group) => group.conversations.some((c) => c.id === selected));
  const shown = hiddenBySearch ? null : selected;

  // The newest is shown while nothing is selected. The pick reads the state it lands on, not this
  // render's: a press on "New Conversation" can come between the list's render and this effect.
  useEffect(() => {
    if (!selected && list.length) setSelected((current) => current ?? list[0].id);
  }, [list, selected]);

  const remove = useCallback((id: string) => {
    setDeleted((set) => new Set(set).add(id));
    setChanged((map) => {
      if (!map.has(id)) return map;
      const next = new Map(map);
      next.delete(id);
      return next;
    });
    // the effect above then picks the first remaining entry
    setSelected((current) => (current === id ? null : current));
  }, []);

  // The bar saves turns while this page stays open in the other window.
  const { refreshConversations } = history;
  useStoredChanges(() => void refreshConversations());

  useEffect(() => {
    const onDeleted = (event: Event) => remove((event as CustomEvent<string>).detail);
    window.addEventListener("conversationDeleted", onDeleted);
    return () => window.removeEventListener("conversationDeleted", onDeleted);
  }, [remove]);

  const onChange = useCallback(
    (c: Conversation) => setChanged((map) => (map.get(c.id) === c ? map : new Map(map).set(c.id, c))),
    [],
  );
  const startNew = () => setSelected(generateConversationId("chat"));

  const newButton = (
    <button type="button" className="pellaro-primary-button" onClick={startNew}>
      <Plus size={14} /> {copy.chats.conversation.newTitle}
    </button>
  );

  return (
    <PageLayout title={t.title} description={t.description} rightSlot={newButton} fill>
      <div className="pellaro-two-pane">
        <aside className="pellaro-history">
          <label className="pellaro-search">
            <Search size={14} />
            <input
              type="search"
              placeholder={t.searchPlaceholder}
              value={history.search}
              onChange={(e) => history.setSearch(e.target.value)}
            />
          </label>
          {!history.isLoading && list.length === 0 ? (
            <Empty
              icon={<MessagesSquare size={20} />}
              title={t.noConversations}
              description={t.emptyDescription}
              action={
                <button type="button" className="pellaro-link-button" onClick={() => navigate("/overlay")}>
                  {t.setupOverlay}
                </button>
              }
            />
          ) : groups.length === 0 && history.search.trim() ? (
            <p className="pellaro-muted pellaro-history-no-match" role="status">
              {t.noMatch(history.search.trim())}
            </p>
          ) : (
            <HistoryList groups={groups} selected={selected} onSelect={setSelected} />
          )}
        </aside>
        <section className="pellaro-pane">
          {shown ? (
            <View key={shown} conversationId={shown} chrome="panel" onDeleted={remove} onChange={onChange} />
          ) : history.isLoading ? (
            <div className="pellaro-skeleton" aria-busy="true" />
          ) : (
            <Empty
              title={dashboardCopy.conversations.noSelection}
              description={dashboardCopy.conversations.noSelectionDescription}
              action={
                <button type="button" className="pellaro-primary-button" onClick={startNew}>
                  {t.newConversation}
                </button>
              }
            />
          )}
        </section>
      </div>
    </PageLayout>
  );
}

export function ConversationPage() {
  const { conversationId = "" } = useParams();
  return <View conversationId={conversationId} />;
}
