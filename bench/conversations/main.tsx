// Page side of bench_conversations: the application's conversations page inside the dashboard
// layout and the application's providers, over the shell's real SQL service. It fills the
// database with 2,000 conversations of 20 messages, then times (a) a route change to
// "/conversations" until the frame that paints the list (its first entries, over the height of all;
// the page reads the list without the messages, the shown conversation its own), (b) one search keystroke until
// the frame that paints the filtered list, and (c) the page's two SQL queries alone through
// the bridge, with nothing rendered.
import "@fontsource/hanken-grotesk/400.css";
import "@fontsource/hanken-grotesk/500.css";
import "@fontsource/hanken-grotesk/600.css";
import "@fontsource/jetbrains-mono/400.css";
import "../../web/src/styles/index.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes, useNavigate, type NavigateFunction } from "react-router-dom";
import { AppProvider } from "../../web/src/app/AppProvider";
import { ThemeProvider } from "../../web/src/app/ThemeProvider";
import { Dashboard } from "../../web/src/dashboard/conversations/ConversationsPage";
import { DashboardLayout } from "../../web/src/dashboard/DashboardLayout";
import { ALL_CONVERSATIONS_QUERIES, getAllConversations } from "../../web/src/db/conversations";
import { DATABASE_NAME, getDatabase } from "../../web/src/db/database";
import { sql } from "../../web/src/shell/services";

export const CONVERSATIONS = 2000;
const MESSAGES_PER_CONVERSATION = 20;
/** The title of the newest seeded conversation (i = 0), the list's first entry. */
const NEWEST = "Call 0 about pricing";
const TOPICS = ["pricing", "roadmap", "hiring", "onboarding", "budget", "security", "launch", "support", "design", "sales"];


let navigateTo: NavigateFunction | null = null;
function NavigationHandle() {
  navigateTo = useNavigate();
  return null;
}

function BenchApp() {
  return (
    <ThemeProvider>
      <AppProvider>
        <MemoryRouter initialEntries={["/idle"]}>
          <NavigationHandle />
          <Routes>
            <Route element={<DashboardLayout />}>
              <Route path="/idle" element={<div data-testid="idle" />} />
              <Route path="/conversations" element={<Dashboard />} />
            </Route>
          </Routes>
        </MemoryRouter>
      </AppProvider>
    </ThemeProvider>
  );
}

const nextFrame = () => new Promise<number>((r) => requestAnimationFrame(() => r(performance.now())));
/** The entries the windowed list holds in all (it keeps only those near the visible part in the page). */
const listed = () => Number(document.querySelector<HTMLElement>(".pellaro-history-rows")?.dataset.entries ?? -1);
const firstTitle = () => document.querySelector(".pellaro-history-title")?.textContent ?? "";
/** The list of `count` entries is painted: it holds them all and shows its first. */
const listShows = (count: number, first: string) => listed() === count && firstTitle() === first;

/** A pause before each read, so that every read starts from the same idle page: without it the
 *  read that came first in a round took 130-150 ms longer than the one right after it,
 *  whichever of the two it was. */
const settle = () => new Promise((r) => setTimeout(r, 300));

/** ms from `start` to the frame after the one in which `done()` first holds. */
async function untilPainted(start: number, done: () => boolean, limitMs = 120_000): Promise<number> {
  for (;;) {
    await nextFrame();
    if (done()) return (await nextFrame()) - start;
    if (performance.now() - start > limitMs) throw new Error("the page never showed the expected list");
  }
}

/** Seeds the database in two statements (the bench measures reading, not writing). */
async function seed(now: number): Promise<void> {
  const db = await sql.load(DATABASE_NAME);
  await sql.execute(db, "DELETE FROM messages", []);
  await sql.execute(db, "DELETE FROM conversations", []);
  const topics = TOPICS.map((t, i) => `WHEN ${i} THEN '${t}'`).join(" ");
  // One conversation every 45 minutes back from now: about 60 day groups.
  await sql.execute(
    db,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONVERSATIONS - 1})
     INSERT INTO conversations (id, title, created_at, updated_at)
     SELECT printf('conv_%05d', i), printf('Call %d about %s', i, CASE i % ${TOPICS.length} ${topics} END),
            ? - i * 2700000 - 600000, ? - i * 2700000 FROM n`,
    [now, now],
  );
  const body =
    "We went through the **numbers** for the quarter and the plan for the next one. " +
    "The customer asked about pricing tiers, the rollout and the support hours; " +
    "- action: send the summary by Friday\n- risk: hiring is behind plan\n";
  await sql.execute(
    db,
    `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${CONVERSATIONS * MESSAGES_PER_CONVERSATION - 1})
     INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files)
     SELECT printf('msg_%07d', i), printf('conv_%05d', i / ${MESSAGES_PER_CONVERSATION}),
            CASE i % 2 WHEN 0 THEN 'user' ELSE 'assistant' END,
            substr(?, 1, 120 + (i * 7919) % 300),
            ? - (i / ${MESSAGES_PER_CONVERSATION}) * 2700000 - 600000 + (i % ${MESSAGES_PER_CONVERSATION}) * 30000,
            NULL FROM n`,
    [body.repeat(3), now],
  );
}

function typeInto(input: HTMLInputElement, value: string) {
  // as a keystroke reaches React: the native value setter, then the input event
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

declare global {
  interface Window {
    bench: Record<string, (...args: never[]) => unknown>;
  }
}

window.bench = {
  start: async () => {
    await seed(Date.now());
    createRoot(document.getElementById("root")!).render(<BenchApp />);
    await untilPainted(performance.now(), () => navigateTo !== null && !!document.querySelector("[data-testid=idle]"));
    return CONVERSATIONS;
  },
  /** The statements of the conversation store's list, for the native baseline to run as they are. */
  queryTexts: () => [...ALL_CONVERSATIONS_QUERIES],
  /** The two queries of the conversation store, through the bridge, as it sends them; ms and rows. */
  queries: async () => {
    const db = await getDatabase();
    await settle();
    const t0 = performance.now();
    const [rows, messages] = await db.selectEach(ALL_CONVERSATIONS_QUERIES);
    return { ms: performance.now() - t0, conversations: rows.length, messages: messages.length };
  },
  /** The store's whole list read: the queries and the grouping into conversations. */
  store: async () => {
    await settle();
    const t0 = performance.now();
    const conversations = await getAllConversations();
    return { ms: performance.now() - t0, conversations: conversations.length };
  },
  /** Route change from an empty page to the conversations page, to the whole list painted. */
  routeChange: async () => {
    navigateTo!("/idle");
    await untilPainted(performance.now(), () => !!document.querySelector("[data-testid=idle]"));
    await new Promise((r) => setTimeout(r, 200));
    const t0 = performance.now();
    navigateTo!("/conversations");
    const ms = await untilPainted(t0, () => listShows(CONVERSATIONS, NEWEST));
    return { ms, inPage: document.querySelectorAll(".pellaro-history-item").length };
  },
  /** One keystroke into the empty search field, to the filtered list painted; then the keystroke back. */
  search: async (needle: string) => {
    const db = await sql.load(DATABASE_NAME);
    const [{ n: expected }] = await sql.select<{ n: number }>(
      db,
      "SELECT count(*) AS n FROM conversations WHERE instr(lower(title), lower(?)) > 0",
      [needle],
    );
    const input = document.querySelector<HTMLInputElement>(".pellaro-search input")!;
    const t0 = performance.now();
    typeInto(input, needle);
    const narrow = await untilPainted(t0, () => listed() === expected && firstTitle().includes(needle));
    await new Promise((r) => setTimeout(r, 100));
    const t1 = performance.now();
    typeInto(input, "");
    const widen = await untilPainted(t1, () => listShows(CONVERSATIONS, NEWEST));
    return { narrow, widen, expected };
  },
};
