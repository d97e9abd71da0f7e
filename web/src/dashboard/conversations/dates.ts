// Day keys and the two display formats of the conversation pages, in local time.
import type { Conversation, ConversationSummary } from "../../db/types";
import { copy } from "../../copy/copy";

const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const pad = (n: number) => String(n).padStart(2, "0");

/** "YYYY-MM-DD" of the local calendar day. */
export const dayKey = (t: number | Date) => {
  const d = new Date(t);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
};

/** "ddd, MMM D", e.g. "Mon, Jan 6". */
export const formatDay = (t: number | Date) => {
  const d = new Date(t);
  return `${DAYS[d.getDay()]}, ${MONTHS[d.getMonth()]} ${d.getDate()}`;
};

/** "hh:mm A", e.g. "09:05 PM". */
export const formatTime = (t: number) => {
  const d = new Date(t);
  const h = d.getHours() % 12 || 12;
  return `${pad(h)}:${pad(d.getMinutes())} ${d.getHours() < 12 ? "AM" : "PM"}`;
};

export interface DayGroup {
  key: string;
  heading: string;
  conversations: ConversationSummary[];
}

/** Conversations by local day of `updatedAt`, newest day first, filtered by title. */
export function groupByDay(list: ConversationSummary[], search: string, now = Date.now()): DayGroup[] {
  const needle = search.trim().toLowerCase();
  const today = dayKey(now);
  const yesterdayDate = new Date(now);
  yesterdayDate.setDate(yesterdayDate.getDate() - 1);
  const yesterday = dayKey(yesterdayDate);
  const groups = new Map<string, DayGroup>();
  const sorted = [...list].sort((a, b) => b.updatedAt - a.updatedAt);
  for (const c of sorted) {
    if (needle && !c.title.toLowerCase().includes(needle)) continue;
    const key = dayKey(c.updatedAt);
    let group = groups.get(key);
    if (!group) {
      const heading =
        key === today ? copy.chats.page.today : key === yesterday ? copy.chats.page.yesterday : formatDay(c.updatedAt);
      group = { key, heading, conversations: [] };
      groups.set(key, group);
    }
    group.conversations.push(c);
  }
  return [...groups.values()].sort((a, b) => (a.key < b.key ? 1 : a.key > b.key ? -1 : 0));
}

/**
 * The version to show of one conversation: the stored one when it is newer than the one held
 * (the other window added turns), else the held one (this window's edit not stored yet).
 */
export function fresher<T extends { updatedAt: number }>(stored: T | null | undefined, held: T): T {
  return stored && stored.updatedAt > held.updatedAt ? stored : held;
}

export const summaryOf = ({ id, title, messages, createdAt, updatedAt }: Conversation): ConversationSummary => ({
  id,
  title,
  messageCount: messages.length,
  createdAt,
  updatedAt,
});

/**
 * Stored list, minus the deleted, with the pane's latest versions replacing or adding; a stored
 * row that is newer than the pane's version wins, so turns the bar saved show up.
 */
export function displayedList(
  stored: ConversationSummary[],
  changed: ReadonlyMap<string, Conversation>,
  deleted: ReadonlySet<string>,
): ConversationSummary[] {
  const byId = new Map<string, ConversationSummary>();
  for (const c of stored) if (!deleted.has(c.id)) byId.set(c.id, c);
  for (const [id, c] of changed) if (!deleted.has(id)) byId.set(id, fresher(byId.get(id), summaryOf(c)));
  return [...byId.values()].sort((a, b) => b.updatedAt - a.updatedAt);
}
