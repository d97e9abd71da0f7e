// The conversation pages over a real SQLite store, with a fixed clock for the day groups.
import { configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createConversation } from "../../db/conversations";
import { CONVERSATIONS_CHANGED_KEY } from "../../settings/storage";
import { resetDatabaseForTests } from "../../db/database";
import type { Conversation } from "../../db/types";
import { installFakeShell, type FakeShell } from "../../shell/fake";
import { attachSqlite } from "../../test/sqliteShell";
import { ConversationPage, Dashboard } from "./ConversationsPage";
import { dayKey } from "./dates";

vi.mock("../../app/AppProvider", () => ({
  useApp: () => ({
    systemPrompt: "",
    screenshotConfiguration: { mode: "manual", autoPrompt: "", enabled: true },
    contextPipelineMode: "local",
    answerPipelineMode: "fast-only",
    referenceKnowledgeEnabled: false,
    activeAnswerStyle: null,
  }),
}));

// The store and the menus take a while on a busy machine.
configure({ asyncUtilTimeout: 8000 });
vi.setConfig({ testTimeout: 30_000 });

// Wed Jan 15 2025, noon local time
const NOW = new Date(2025, 0, 15, 12, 0).getTime();
const DAY = 24 * 3600 * 1000;

const conv = (id: string, title: string, t: number, texts: string[] = ["q", "a"]): Conversation => ({
  id,
  title,
  createdAt: t,
  updatedAt: t,
  messages: texts.map((content, i) => ({
    id: `${id}_m${i}`,
    role: i % 2 ? "assistant" : "user",
    content,
    timestamp: t - texts.length + i,
  })),
});

// jsdom lays nothing out: the list's scroller gets a fixed viewport and each of its rows a
// fixed height, so the windowed list shows what a 600 px list would.
const VIEWPORT_PX = 600;
const ROW_PX = 40;
function fakeListLayout() {
  const box = (name: "clientHeight" | "clientWidth" | "offsetHeight", size: (e: HTMLElement) => number) =>
    vi.spyOn(HTMLElement.prototype, name, "get").mockImplementation(function (this: HTMLElement) {
      return size(this);
    });
  const isScroller = (e: HTMLElement) => e.classList.contains("pellaro-history-scroll");
  const restore = [
    box("clientHeight", (e) => (isScroller(e) ? VIEWPORT_PX : 0)),
    box("clientWidth", (e) => (isScroller(e) ? 300 : 0)),
    box("offsetHeight", (e) => (e.hasAttribute("data-index") ? ROW_PX : 0)),
  ];
  return () => restore.forEach((spy) => spy.mockRestore());
}

let shell: FakeShell;
let sqlite: ReturnType<typeof attachSqlite>;
let restoreLayout: () => void;
beforeEach(() => {
  restoreLayout = fakeListLayout();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  resetDatabaseForTests();
  shell = installFakeShell("dashboard");
  sqlite = attachSqlite(shell);
});

// What the bar's window does to a conversation while the dashboard shows it: a turn stored on the
// shared database. `announce` is the storage event that the bar's write raises in this window.
function barAddsTurn(id: string, at: number, texts: [string, string]) {
  const insert = sqlite.prepare("INSERT INTO messages VALUES (?, ?, ?, ?, ?, NULL)");
  insert.run(`${id}_bar_q`, id, "user", texts[0], at);
  insert.run(`${id}_bar_a`, id, "assistant", texts[1], at + 1);
  sqlite.prepare("UPDATE conversations SET updated_at = ? WHERE id = ?").run(at + 1, id);
}
const announce = () =>
  window.dispatchEvent(
    new StorageEvent("storage", { key: CONVERSATIONS_CHANGED_KEY, newValue: String(Math.random()) }),
  );
const paneTexts = () =>
  Array.from(document.querySelectorAll(".pellaro-view-messages .pellaro-message-bubble p")).map((p) => p.textContent);

function captureDownloads() {
  const blobs: Blob[] = [];
  const names: string[] = [];
  URL.createObjectURL = vi.fn((b: Blob) => (blobs.push(b), "blob:x"));
  URL.revokeObjectURL = vi.fn();
  const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
    names.push(this.download);
  });
  return { blobs, names, restore: () => click.mockRestore() };
}
afterEach(() => {
  vi.useRealTimers();
  restoreLayout();
});

const renderAt = (path: string) =>
  render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/conversations" element={<Dashboard />} />
        <Route path="/conversations/:conversationId" element={<ConversationPage />} />
      </Routes>
    </MemoryRouter>,
  );

const headings = () => Array.from(document.querySelectorAll(".pellaro-history-group h3")).map((h) => h.textContent);
const titles = () => Array.from(document.querySelectorAll(".pellaro-history-title")).map((h) => h.textContent);
const selectedTitle = () =>
  document.querySelector(".pellaro-history-item.selected .pellaro-history-title")?.textContent;

describe("conversations list", () => {
  it("groups by day, newest first, and searches titles in any letter case", async () => {
    await createConversation(conv("old", "Weekly ABC sync", NOW - 9 * DAY)); // Mon, Jan 6
    await createConversation(conv("y", "Yesterday notes", NOW - DAY));
    await createConversation(conv("t1", "project abc", NOW - 60_000));
    await createConversation(conv("t2", "Standup", NOW - 120_000));
    renderAt("/conversations");
    await waitFor(() => expect(headings()).toEqual(["Today", "Yesterday", "Mon, Jan 6"]));
    expect(titles()).toEqual(["project abc", "Standup", "Yesterday notes", "Weekly ABC sync"]);
    await waitFor(() => expect(selectedTitle()).toBe("project abc"));
    expect(screen.getAllByText("2 msgs")).toHaveLength(4);

    fireEvent.change(screen.getByPlaceholderText("Search conversation history..."), { target: { value: "ABC" } });
    expect(headings()).toEqual(["Today", "Mon, Jan 6"]);
    expect(titles()).toEqual(["project abc", "Weekly ABC sync"]);

    fireEvent.change(screen.getByPlaceholderText("Search conversation history..."), { target: { value: " zzz " } });
    expect(titles()).toEqual([]);
    expect(screen.getByRole("status")).toHaveTextContent("No conversation titles contain “zzz”.");
    // the pane does not go on showing a conversation the search left out; clearing brings it back
    expect(await screen.findByText("No conversation selected")).toBeInTheDocument();
    expect(document.querySelector(".pellaro-view-messages")).toBeNull();
    fireEvent.change(screen.getByPlaceholderText("Search conversation history..."), { target: { value: "" } });
    await waitFor(() => expect(document.querySelector(".pellaro-view-messages")).not.toBeNull());
    expect(selectedTitle()).toBe("project abc");
  });

  it("selects the newest remaining after deleting the selected, and the placeholder after the last", async () => {
    await createConversation(conv("a", "First", NOW - 3000));
    await createConversation(conv("b", "Second", NOW - 2000));
    await createConversation(conv("c", "Third", NOW - 1000));
    const user = userEvent.setup();
    renderAt("/conversations");
    await waitFor(() => expect(selectedTitle()).toBe("Third"));
    fireEvent.click(screen.getByText("First"));
    await waitFor(() => expect(selectedTitle()).toBe("First"));

    const purge = async () => {
      await user.click(await screen.findByRole("button", { name: "More actions" }));
      await user.click(await screen.findByRole("menuitem", { name: /Purge Record/ }));
      const dialog = await screen.findByRole("dialog");
      expect(within(dialog).getByText("Delete Conversation")).toBeInTheDocument();
      await user.click(within(dialog).getByRole("button", { name: "Delete" }));
    };
    await purge();
    await waitFor(() => expect(titles()).toEqual(["Third", "Second"]));
    expect(selectedTitle()).toBe("Third");
    await purge();
    await waitFor(() => expect(selectedTitle()).toBe("Second"));
    await purge();
    expect(await screen.findByText("No conversation selected")).toBeInTheDocument();
    expect(screen.getByText("No conversations")).toBeInTheDocument();
  });

  it("reads the list once without messages: only the shown conversation's rows reach the page", async () => {
    await createConversation(conv("a", "First", NOW - 3000, ["q1", "a1", "q2"]));
    await createConversation(conv("b", "Second", NOW - 2000));
    const delivered: Record<string, unknown>[] = [];
    shell.on("plugin:sql|select", ({ query, values }: Record<string, unknown>) => {
      const rows = sqlite.prepare(String(query)).all(...(values as unknown[])) as Record<string, unknown>[];
      delivered.push(...rows);
      return rows;
    });
    // the list's reads are the statements that bind no conversation id
    const listReads = () => shell.callsTo("plugin:sql|select").filter((c) => !(c.args.values as unknown[]).length);
    renderAt("/conversations");
    await waitFor(() => expect(document.querySelectorAll(".pellaro-message")).toHaveLength(2));
    expect(screen.getByText("3 msgs")).toBeInTheDocument();
    expect(screen.getByText("2 msgs")).toBeInTheDocument();
    expect(delivered.filter((row) => "content" in row).map((row) => row.id)).toEqual(["b_m0", "b_m1"]);
    expect(listReads()).toHaveLength(1);
  });

  it("starts a new conversation without adding an entry until it has messages", async () => {
    await createConversation(conv("a", "First", NOW - 3000));
    renderAt("/conversations");
    await waitFor(() => expect(titles()).toEqual(["First"]));
    fireEvent.click(screen.getByRole("button", { name: /New Conversation/ }));
    expect(await screen.findByText("No messages yet")).toBeInTheDocument();
    expect(titles()).toEqual(["First"]);
    expect(selectedTitle()).toBeUndefined();
  });

  it("keeps a new conversation pressed for before the page has picked the newest", async () => {
    await createConversation(conv("a", "First", NOW - 3000));
    // Press the moment the list is drawn: the page's pick of the newest is still pending then,
    // as it can be for a user on a busy machine.
    const pressOnceListed = new MutationObserver(() => {
      if (!titles().length) return;
      pressOnceListed.disconnect();
      screen.getByRole("button", { name: /New Conversation/ }).click();
    });
    pressOnceListed.observe(document.body, { childList: true, subtree: true });
    renderAt("/conversations");
    expect(await screen.findByText("No messages yet")).toBeInTheDocument();
    await waitFor(() => expect(selectedTitle()).toBeUndefined());
    pressOnceListed.disconnect();
  });
});

describe("a long history", () => {
  const LONG = 2000;
  // One conversation every 45 minutes back from now, "Call 0" the newest: about 60 days.
  function storeLongHistory() {
    const insert = sqlite.prepare("INSERT INTO conversations VALUES (?, ?, ?, ?)");
    sqlite.transaction(() => {
      for (let i = 0; i < LONG; i++) insert.run(`c${i}`, `Call ${i}`, NOW - i * 2_700_000, NOW - i * 2_700_000);
    })();
  }
  const scroller = () => document.querySelector<HTMLElement>(".pellaro-history-scroll")!;
  const entries = () => document.querySelectorAll(".pellaro-history-item").length;
  const scrollTo = (top: number) => {
    scroller().scrollTop = top;
    fireEvent.scroll(scroller());
  };

  it("shows a screenful of entries at first and every conversation as the list scrolls", async () => {
    storeLongHistory();
    renderAt("/conversations");
    await waitFor(() => expect(selectedTitle()).toBe("Call 0"));
    expect(titles()[0]).toBe("Call 0");
    expect(entries()).toBeGreaterThan(5);
    expect(entries()).toBeLessThan(100);
    // the list is as tall as all its entries (rows not yet shown count at a guessed height)
    const rows = document.querySelector<HTMLElement>(".pellaro-history-rows")!;
    expect(rows.dataset.entries).toBe(String(LONG));
    expect(parseFloat(rows.style.height)).toBeGreaterThan(LONG * ROW_PX);

    scrollTo(parseFloat(rows.style.height) - VIEWPORT_PX);
    await waitFor(() => expect(titles()).toContain(`Call ${LONG - 1}`));
    expect(titles().at(-1)).toBe(`Call ${LONG - 1}`);
    expect(entries()).toBeLessThan(100);
    // in the oldest day's section
    const sections = document.querySelectorAll<HTMLElement>(".pellaro-history-group");
    expect(sections[sections.length - 1].dataset.day).toBe(dayKey(NOW - (LONG - 1) * 2_700_000));

    // a search lists only the matches, from the top
    scrollTo(0);
    fireEvent.change(screen.getByPlaceholderText("Search conversation history..."), { target: { value: "call 1999" } });
    await waitFor(() => expect(titles()).toEqual(["Call 1999"]));
  });

  it("keeps the focused entry while it scrolls out of sight, and Tab goes on to the next entry", async () => {
    storeLongHistory();
    const user = userEvent.setup();
    renderAt("/conversations");
    await waitFor(() => expect(selectedTitle()).toBe("Call 0"));
    const third = screen.getByText("Call 2").closest("button")!;
    third.focus();
    await user.tab();
    expect(document.activeElement?.textContent).toContain("Call 3");

    scrollTo(1000 * ROW_PX);
    await waitFor(() => expect(titles()).not.toContain("Call 2"));
    expect(titles().length).toBeGreaterThan(10);
    expect(titles()).toContain("Call 3");
    expect(document.activeElement?.textContent).toContain("Call 3");
    await user.keyboard("{Enter}");
    await waitFor(() => expect(selectedTitle()).toBe("Call 3"));
  });
});

describe("turns the bar adds while the dashboard is open", () => {
  it.each([
    ["the bar's storage event", announce],
    ["the focus coming back", () => window.dispatchEvent(new Event("focus"))],
  ])("list and open pane show them after %s", async (_, trigger) => {
    await createConversation(conv("a", "Standup", NOW - 60_000, ["q1", "a1"]));
    renderAt("/conversations");
    await waitFor(() => expect(paneTexts()).toEqual(["q1", "a1"]));
    expect(screen.getByText("2 msgs")).toBeInTheDocument();

    barAddsTurn("a", NOW - 1000, ["q2", "a2"]);
    trigger();
    await waitFor(() => expect(paneTexts()).toEqual(["q1", "a1", "q2", "a2"]));
    expect(await screen.findByText("4 msgs")).toBeInTheDocument();
  });

  it("lists a conversation the bar starts while the page shows none", async () => {
    renderAt("/conversations");
    expect(await screen.findByText("No conversations")).toBeInTheDocument();
    await createConversation(conv("b", "From the bar", NOW - 1000));
    announce();
    await waitFor(() => expect(titles()).toEqual(["From the bar"]));
  });

  it("exports what is stored now, not the copy the view read", async () => {
    await createConversation(conv("e", "Plan", NOW - 60_000, ["q1", "a1"]));
    const downloads = captureDownloads();
    const user = userEvent.setup();
    renderAt("/conversations/e");
    await screen.findByText("2 cycles in this session");
    barAddsTurn("e", NOW - 1000, ["q2", "a2"]); // no event: the export alone must read it
    await user.click(screen.getByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: /Export Markdown/ }));
    await waitFor(() => expect(downloads.blobs).toHaveLength(1));
    const text = await downloads.blobs[0].text();
    expect(text).toContain("**Messages:** 4");
    expect(text).toContain("## USER: q2");
    downloads.restore();
  });

  it("exports the stored conversation when asked while the view is still reading it", async () => {
    await createConversation(conv("e", "Plan", NOW - 60_000, ["q1", "a1"]));
    // the view's reads of this conversation wait until released
    let release = () => {};
    const gate = new Promise<void>((resolve) => (release = resolve));
    shell.on("plugin:sql|select", async ({ query, values }: Record<string, unknown>) => {
      if ((values as unknown[]).includes("e")) await gate;
      return sqlite.prepare(String(query)).all(...(values as unknown[]));
    });
    const downloads = captureDownloads();
    const user = userEvent.setup();
    renderAt("/conversations/e");
    await user.click(await screen.findByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: /Export Markdown/ }));
    release();
    await waitFor(() => expect(downloads.blobs).toHaveLength(1));
    expect(downloads.names).toEqual(["plan.md"]);
    const text = await downloads.blobs[0].text();
    expect(text).toContain("**Messages:** 2");
    expect(text).toContain("## USER: q1");
    downloads.restore();
  });
});

describe("conversation view", () => {
  it("shows an unknown id as an empty unsaved conversation", async () => {
    renderAt("/conversations/unknown");
    expect(await screen.findByRole("heading", { name: "New conversation" })).toBeInTheDocument();
    expect(screen.getByText("0 cycles in this session")).toBeInTheDocument();
    expect(await screen.findByText("No messages yet")).toBeInTheDocument();
  });

  it("exports the conversation as a Markdown file named after its title", async () => {
    await createConversation(conv("q3", "Q3 plan: costs/benefits!", NOW - 1000, ["What?", "This."]));
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => (blobs.push(b), "blob:x"));
    URL.revokeObjectURL = vi.fn();
    const names: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    const user = userEvent.setup();
    renderAt("/conversations/q3");
    await screen.findByText("2 cycles in this session");
    await user.click(screen.getByRole("button", { name: "More actions" }));
    await user.click(await screen.findByRole("menuitem", { name: /Export Markdown/ }));
    expect(names).toEqual(["q3_plan__costs_b.md"]);
    const text = await blobs[0].text();
    expect(text).toContain("# Q3 plan: costs/benefits!");
    expect(text).toContain("## USER: What?");
    expect(text).toContain("## ASSISTANT: This.");
    expect(await screen.findByRole("status")).toHaveTextContent("Saved in your Downloads folder.");
    click.mockRestore();
  });

  it("renders hostile answer Markdown inert and prompts as text", async () => {
    await createConversation(
      conv("x", "<b>title</b>", NOW - 1000, [
        "<img src=x onerror=alert(1)>",
        'Hi <img src=x onerror="window.pwned=1"> [x](javascript:alert(1)) [ok](https://example.com)',
      ]),
    );
    renderAt("/conversations/x");
    await screen.findByText("2 cycles in this session");
    const messages = document.querySelector(".pellaro-view-messages")!;
    await waitFor(() => expect(messages.querySelectorAll(".pellaro-message")).toHaveLength(2));
    await waitFor(() => expect(messages.querySelector("a[href='https://example.com']")).not.toBeNull());
    expect(messages.textContent).toContain("Hi");
    expect(messages.querySelector("img[onerror], img[src='x']")).toBeNull();
    expect(messages.querySelector("[onerror]")).toBeNull();
    const hrefs = Array.from(messages.querySelectorAll("a")).map((a) => a.getAttribute("href"));
    expect(hrefs.some((h) => h?.startsWith("javascript"))).toBe(false);
    expect(screen.getByRole("heading", { name: "<b>title</b>" })).toBeInTheDocument();
    expect((window as unknown as { pwned?: number }).pwned).toBeUndefined();
  });
});
