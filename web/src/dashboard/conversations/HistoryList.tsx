// The conversation list by day, windowed: a history of thousands of conversations keeps in the
// page only the rows near the visible part of the list (about a screen either side), so opening
// the page lays out a few dozen entries instead of every one. Each day's heading and each entry
// is a row placed at its offset in one tall list; the day sections and lists stay as before.
import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { memo, useCallback, useMemo, useRef, type FocusEvent } from "react";
import { copy } from "../../copy/copy";
import type { ConversationSummary } from "../../db/types";
import { formatTime, type DayGroup } from "./dates";

const t = copy.chats.page;

type Row = { kind: "day"; group: DayGroup } | { kind: "entry"; group: DayGroup; conversation: ConversationSummary };

// First guesses of a row's height, replaced by the rendered row's own.
const DAY_ROW_PX = 40;
const ENTRY_ROW_PX = 46;
// Rows kept beyond each edge of the visible part: Tab and scrolling reach a row before it is needed.
const OVERSCAN = 12;

function rowsOf(groups: DayGroup[]): Row[] {
  const rows: Row[] = [];
  for (const group of groups) {
    rows.push({ kind: "day", group });
    for (const conversation of group.conversations) rows.push({ kind: "entry", group, conversation });
  }
  return rows;
}

export function HistoryList({
  groups,
  selected,
  onSelect,
}: {
  groups: DayGroup[];
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => rowsOf(groups), [groups]);
  const entries = rows.length - groups.length;
  // The entry holding the keyboard focus stays in the page while it scrolls out of sight, so
  // focus is never dropped to the document.
  const focused = useRef<string | null>(null);
  const indexOf = useMemo(() => {
    const map = new Map<string, number>();
    rows.forEach((row, i) => row.kind === "entry" && map.set(row.conversation.id, i));
    return map;
  }, [rows]);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const shown = defaultRangeExtractor(range);
      const keep = focused.current === null ? undefined : indexOf.get(focused.current);
      if (keep === undefined || shown.includes(keep)) return shown;
      return [...shown, keep].sort((a, b) => a - b);
    },
    [indexOf],
  );
  // Stable between renders of the same rows: a new function makes the list measure its rows anew.
  const estimateSize = useCallback((i: number) => (rows[i].kind === "day" ? DAY_ROW_PX : ENTRY_ROW_PX), [rows]);
  const getItemKey = useCallback(
    (i: number) => {
      const row = rows[i];
      return row.kind === "day" ? `day:${row.group.key}` : row.conversation.id;
    },
    [rows],
  );
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: OVERSCAN,
    rangeExtractor,
  });

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    focused.current =
      (event.target as HTMLElement).closest<HTMLElement>("[data-conversation]")?.dataset.conversation ?? null;
  };
  const onBlur = (event: FocusEvent<HTMLDivElement>) => {
    if (!event.currentTarget.contains(event.relatedTarget as Node | null)) focused.current = null;
  };

  // The shown rows back into their day sections, in order.
  const sections: { group: DayGroup; heading: React.ReactNode; entries: React.ReactNode[] }[] = [];
  for (const item of virtualizer.getVirtualItems()) {
    const row = rows[item.index];
    let section = sections[sections.length - 1];
    if (!section || section.group !== row.group) {
      section = { group: row.group, heading: null, entries: [] };
      sections.push(section);
    }
    const place = { transform: `translateY(${item.start}px)` };
    if (row.kind === "day") {
      section.heading = (
        <h3 key={item.key} data-index={item.index} ref={virtualizer.measureElement} style={place}>
          {row.group.heading}
        </h3>
      );
    } else {
      section.entries.push(
        <HistoryEntry
          key={item.key}
          index={item.index}
          measure={virtualizer.measureElement}
          place={item.start}
          conversation={row.conversation}
          selected={row.conversation.id === selected}
          onSelect={onSelect}
        />,
      );
    }
  }

  return (
    <div className="pellaro-history-scroll" ref={scroller} onFocus={onFocus} onBlur={onBlur}>
      <div className="pellaro-history-rows" data-entries={entries} style={{ height: virtualizer.getTotalSize() }}>
        {sections.map((s) => (
          <section key={s.group.key} className="pellaro-history-group" data-day={s.group.key}>
            {s.heading}
            {s.entries.length > 0 && <ul>{s.entries}</ul>}
          </section>
        ))}
      </div>
    </div>
  );
}

// One list entry; memoised so a keystroke or a new selection re-renders only the entries that change.
const HistoryEntry = memo(function HistoryEntry({
  index,
  measure,
  place,
  conversation: c,
  selected,
  onSelect,
}: {
  index: number;
  measure: (element: Element | null) => void;
  place: number;
  conversation: ConversationSummary;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  return (
    <li data-index={index} data-conversation={c.id} ref={measure} style={{ transform: `translateY(${place}px)` }}>
      <button
        type="button"
        className={`pellaro-history-item${selected ? " selected" : ""}`}
        aria-current={selected ? "true" : undefined}
        onClick={() => onSelect(c.id)}
      >
        <span className="pellaro-history-meta">
          <span>{formatTime(c.updatedAt)}</span>
          <span>{t.messageCount(c.messageCount)}</span>
        </span>
        <span className="pellaro-history-title">{c.title}</span>
      </button>
    </li>
  );
});
