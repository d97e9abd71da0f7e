import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../shell/fake";
import { attachSqlite, migrationFiles } from "../test/sqliteShell";
import { createContextDocumentMetadataStore } from "./contextDocuments";
import {
  createConversation,
  deleteConversation,
  getAllConversations,
  getConversationById,
  getConversationSummaries,
  saveConversation,
  updateConversation,
} from "./conversations";
import { getDatabase, resetDatabaseForTests } from "./database";
import { generateConversationId } from "./ids";
import { conversationFileName } from "./markdown";
import { appendConversationTurn, buildConversationTurn } from "./turns";
import type { Conversation } from "./types";

// The shell's migration files are the schema; without them these tests would prove nothing.
if (migrationFiles().length === 0) throw new Error("src/db/migrations/*.sql not found: the store tests need them");

const conv = (id: string, t: number, texts: string[] = []): Conversation => ({
  id,
  title: `Title ${id}`,
  createdAt: t,
  updatedAt: t,
  messages: texts.map((content, i) => ({
    id: `${id}_m${i}`,
    role: i % 2 ? "assistant" : "user",
    content,
    timestamp: t + i,
  })),
});

describe("identifiers and turns", () => {
  it("builds ids and turns from the time", () => {
    expect(generateConversationId("sysaudio", 42)).toMatch(/^sysaudio_conv_42_[0-9a-z]{1,9}$/);
    const [q, a] = buildConversationTurn("Q?", "A.", 1000);
    expect(q.id).toMatch(/^msg_1000_user_[0-9a-z]{8}$/);
    expect(a.id).toMatch(/^msg_1001_assistant_[0-9a-z]{8}$/);
    expect(a.timestamp).toBe(1001);
    const next = appendConversationTurn(
      { id: "c", title: "", messages: [], createdAt: 0, updatedAt: 0 },
      " Why? ",
      "x",
      5,
    );
    expect(next).toMatchObject({ title: "Why?", createdAt: 5, updatedAt: 5 });
  });

  it("names downloads after the title", () => {
    expect(conversationFileName("Q3 plan: costs/benefits!")).toBe("q3_plan__costs_b.md");
  });

  it("reports a failed load as a database initialisation failure and retries next time", async () => {
    resetDatabaseForTests();
    const shell = installFakeShell().fail("plugin:sql|load", "disk full");
    await expect(getDatabase()).rejects.toThrow("Failed to initialize database: disk full");
    shell.on("plugin:sql|load", "sqlite:pellaro.db");
    await expect(getDatabase()).resolves.toBeDefined();
  });
});

describe("conversation store on SQLite", () => {
  let shell: FakeShell;
  let sqlite: ReturnType<typeof attachSqlite>;
  beforeEach(() => {
    resetDatabaseForTests();
    shell = installFakeShell();
    sqlite = attachSqlite(shell);
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });

  it("keeps both windows' turns when each saves its own copy of one conversation", async () => {
    const base = conv("c1", 100, ["q1", "a1"]);
    await saveConversation(base);
    // the bar and the dashboard both loaded `base`, then each appended a turn
    const fromBar = appendConversationTurn(base, "bar q", "bar a", 1000);
    const fromDashboard = appendConversationTurn(base, "dash q", "dash a", 2000);
    await saveConversation(fromBar);
    await saveConversation(fromDashboard);
    const stored = await getConversationById("c1");
    expect(stored?.messages.map((m) => m.content)).toEqual(["q1", "a1", "bar q", "bar a", "dash q", "dash a"]);
    // saving the same copy again adds nothing
    await saveConversation(fromDashboard);
    expect(sqlite.prepare("SELECT COUNT(*) AS n FROM messages").get()).toEqual({ n: 6 });
  });

  it("rolls the whole update back when a message insert fails", async () => {
    await createConversation(conv("c1", 100, ["old q", "old a"]));
    const broken = conv("c1", 300, ["new q", "new a"]);
    broken.title = "Renamed";
    broken.messages[0].id = "new";
    broken.messages[1].id = "new"; // second insert hits the primary key
    shell.calls.length = 0;
    await expect(updateConversation(broken)).rejects.toThrow();
    const stored = await getConversationById("c1");
    expect(stored?.title).toBe("Title c1");
    expect(stored?.messages.map((m) => m.content)).toEqual(["old q", "old a"]);
    const statements = shell.calls.map((c) => c.args.query).filter((q) => /^(BEGIN|COMMIT|ROLLBACK)/.test(String(q)));
    expect(statements).toEqual(["BEGIN IMMEDIATE", "ROLLBACK"]);
  });

  it("leaves no conversation row behind when creating fails", async () => {
    const broken = conv("c2", 100, ["q", "a"]);
    broken.messages[1].id = broken.messages[0].id;
    await expect(createConversation(broken)).rejects.toThrow();
    expect(await getConversationById("c2")).toBeNull();
  });

  it.each([
    ["an empty title", "", false],
    ["a title of spaces", "   ", true],
  ])("creating with %s: stored %s", async (_name, title, stored) => {
    const c = { ...conv("t1", 100, ["q"]), title };
    if (stored) await createConversation(c);
    else await expect(createConversation(c)).rejects.toThrow("Invalid conversation data");
    expect((await getConversationById("t1")) !== null).toBe(stored);
  });

  it("skips a message with timestamp -1 with a warning and keeps the rest", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const c = conv("t2", 100, ["kept", "skipped"]);
    c.messages[1].timestamp = -1;
    await createConversation(c);
    expect((await getConversationById("t2"))?.messages.map((m) => m.content)).toEqual(["kept"]);
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it("lists newest update first with messages in time order; invalid JSON attachments read as none", async () => {
    await createConversation(conv("older", 100, ["x"]));
    await createConversation(conv("newer", 500, []));
    sqlite.prepare("INSERT INTO messages VALUES ('m0', 'older', 'user', 'first', 50, '{bad')").run();
    const list = await getAllConversations();
    expect(list.map((c) => c.id)).toEqual(["newer", "older"]);
    expect(list[0].messages).toEqual([]);
    expect(list[1].messages.map((m) => m.content)).toEqual(["first", "x"]);
    expect(list[1].messages[0].attachedFiles).toBeUndefined();
    // the list page's read: the same conversations in the same order, with the number of messages
    expect(await getConversationSummaries()).toEqual(
      list.map(({ id, title, messages, createdAt, updatedAt }) => ({
        id,
        title,
        messageCount: messages.length,
        createdAt,
        updatedAt,
      })),
    );
  });

  it("keeps both turns that two windows save in the same millisecond in two conversations", async () => {
    await createConversation(conv("bar", 100));
    await createConversation(conv("dash", 100));
    const turnAt = (id: string) => appendConversationTurn(conv(id, 100), `Q ${id}`, `A ${id}`, 7000);
    await saveConversation(turnAt("bar"));
    await saveConversation(turnAt("dash"));
    expect((await getConversationById("bar"))?.messages.map((m) => m.content)).toEqual(["Q bar", "A bar"]);
    expect((await getConversationById("dash"))?.messages.map((m) => m.content)).toEqual(["Q dash", "A dash"]);
  });

  it("lists a history longer than SQLite's bound-variable limit", async () => {
    const count = 33_000;
    const insert = sqlite.prepare("INSERT INTO conversations VALUES (?, ?, ?, ?)");
    const insertMessage = sqlite.prepare("INSERT INTO messages VALUES (?, ?, 'user', ?, ?, NULL)");
    sqlite.transaction(() => {
      for (let i = 0; i < count; i++) insert.run(`c${i}`, `T${i}`, i, i);
      insertMessage.run("m-last", `c${count - 1}`, "newest", count - 1);
      insertMessage.run("m-first", "c0", "oldest", 0);
    })();
    const list = await getAllConversations();
    expect(list).toHaveLength(count);
    expect(list[0]).toMatchObject({ id: `c${count - 1}`, messages: [{ content: "newest" }] });
    expect(list[count - 1]).toMatchObject({ id: "c0", messages: [{ content: "oldest" }] });
    expect(list[1].messages).toEqual([]);
  });

  it("keeps attachments, refuses unknown ids and deletes with messages", async () => {
    const c = conv("c3", 100, ["q"]);
    c.messages[0].attachedFiles = [{ name: "shot.png" }];
    await createConversation(c);
    expect((await getConversationById("c3"))?.messages[0].attachedFiles).toEqual([{ name: "shot.png" }]);
    await expect(updateConversation(conv("missing", 1))).rejects.toThrow("Conversation not found");
    const before = shell.calls.length;
    expect(await getConversationById("")).toBeNull();
    expect(shell.calls.length).toBe(before);
    expect(await deleteConversation("c3")).toBe(true);
    expect(sqlite.prepare("SELECT COUNT(*) AS n FROM messages").get()).toEqual({ n: 0 });
  });

  it("upserts documents keeping created_at and the scope", async () => {
    let now = 1000;
    const store = createContextDocumentMetadataStore(() => now);
    const doc = {
      documentId: "d1",
      userScopeId: "local-user",
      title: "A",
      sourceType: "note",
      rawFormat: "markdown",
      content: "x",
      isEnabled: true,
    };
    await store.upsert(doc);
    now = 2000;
    await store.upsert({ ...doc, userScopeId: "other", title: "B", isEnabled: false });
    expect(await store.getDocument("local-user", "d1")).toEqual({
      ...doc,
      title: "B",
      isEnabled: false,
      createdAt: 1000,
      updatedAt: 2000,
    });
    expect(await store.list("other")).toEqual([]);
    expect((await store.getByDocumentId("d1"))?.title).toBe("B");
  });
});
