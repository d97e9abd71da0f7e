// Conversations and their messages in the local database. Each create, update and delete
// runs in one transaction on this window's connection, so a failure (or the other window)
// never sees a mix of old and new messages. An update only adds the messages that are not
// stored yet: two windows on one conversation each hold their own copy, and replacing the
// rows from one copy would erase the turns the other window saved meanwhile.
import { CONVERSATIONS_CHANGED_KEY, safeLocalStorage } from "../settings/storage";
import { getDatabase, type Queryable } from "./database";
import type { Conversation, ConversationSummary, Message, MessageRole } from "./types";

interface ConversationRow {
  id: string;
  title: string;
  created_at: number;
  updated_at: number;
}

interface SummaryRow extends ConversationRow {
  message_count: number;
}

interface MessageRow {
  id: string;
  conversation_id: string;
  role: MessageRole;
  content: string;
  timestamp: number;
  attached_files: string | null;
}

const ROLES: readonly string[] = ["user", "assistant", "system"];

const SQL = {
  insertConversation: "INSERT INTO conversations (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
  insertMessage:
    "INSERT INTO messages (id, conversation_id, role, content, timestamp, attached_files) VALUES (?, ?, ?, ?, ?, ?)",
  deleteConversation: "DELETE FROM conversations WHERE id = ?",
  listConversations: "SELECT * FROM conversations ORDER BY updated_at DESC",
  getConversation: "SELECT * FROM conversations WHERE id = ?",
  messagesOf: "SELECT * FROM messages WHERE conversation_id = ? ORDER BY timestamp ASC",
  updateConversation: "UPDATE conversations SET title = ?, updated_at = ? WHERE id = ?",
  storedMessageIds: "SELECT id FROM messages WHERE conversation_id = ?",
  clearMessages: "DELETE FROM messages WHERE conversation_id = ?",
  deleteAllMessages: "DELETE FROM messages",
  deleteAllConversations: "DELETE FROM conversations",
  // The messages of every listed conversation in one statement. A join instead of one bound id
  // per conversation: SQLite refuses a statement with more than 32,766 variables, and a long
  // history would then read as empty.
  messagesOfAll:
    "SELECT m.* FROM messages m JOIN conversations c ON c.id = m.conversation_id ORDER BY m.conversation_id, m.timestamp ASC",
  // The list's rows with their number of messages, counted on the index: a long history's
  // messages are megabytes the list never shows.
  listSummaries:
    "SELECT c.*, (SELECT count(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count FROM conversations c ORDER BY c.updated_at DESC",
};

/** The two statements `getAllConversations` runs, in order (the conversations bench times them). */
export const ALL_CONVERSATIONS_QUERIES = [SQL.listConversations, SQL.messagesOfAll] as const;

export function validateConversation(value: unknown): value is Conversation {
  const c = value as Partial<Conversation> | null;
  const problem =
    typeof c?.id !== "string" || !c.id
      ? "Invalid conversation: missing or invalid id"
      : typeof c.title !== "string" || !c.title
        ? "Invalid conversation: missing or invalid title"
        : !Array.isArray(c.messages)
          ? "Invalid conversation: messages is not an array"
          : null;
  if (problem) console.error(problem);
  return problem === null;
}

export function validateMessage(value: unknown): value is Message {
  const m = value as Partial<Message> | null;
  const problem =
    typeof m?.id !== "string" || !m.id
      ? "Invalid message: missing or invalid id"
      : typeof m.role !== "string" || !ROLES.includes(m.role)
        ? "Invalid message: missing or invalid role"
        : typeof m.content !== "string"
          ? "Invalid message: content must be a string"
          : typeof m.timestamp !== "number" || Number.isNaN(m.timestamp) || m.timestamp < 0
            ? "Invalid message: invalid timestamp"
            : null;
  if (problem) console.error(problem);
  return problem === null;
}

export function safeJsonParse<T = unknown>(text: string | null | undefined): T | undefined {
  if (!text) return undefined;
  try {
    return JSON.parse(text) as T;
  } catch (error) {
    console.error("Failed to parse JSON:", error);
    return undefined;
  }
}

// The bar and the dashboard are separate web views over one database: a change stored here is
// announced through the shared local storage, whose storage event reaches only the other window.
// The value is unique per write so that two changes in one millisecond are both heard.
function announceChange(id: string | null) {
  safeLocalStorage.setItem(
    CONVERSATIONS_CHANGED_KEY,
    JSON.stringify({ id, at: Date.now(), nonce: Math.random().toString(36).substring(2) }),
  );
}

function toMessage(row: MessageRow): Message {
  const message: Message = { id: row.id, role: row.role, content: row.content, timestamp: Number(row.timestamp) };
  const files = safeJsonParse<unknown[]>(row.attached_files);
  if (files !== undefined) message.attachedFiles = files;
  return message;
}

function toConversation(row: ConversationRow, messages: Message[]): Conversation {
  return {
    id: row.id,
    title: row.title,
    messages,
    createdAt: Number(row.created_at),
    updatedAt: Number(row.updated_at),
  };
}

async function insertMessages(tx: Queryable, conversationId: string, messages: Message[], skipWarning: string) {
  for (const message of messages) {
    if (!validateMessage(message)) {
      console.warn(skipWarning);
      continue;
    }
    await tx.execute(SQL.insertMessage, [
      message.id,
      conversationId,
      message.role,
      message.content,
      message.timestamp,
      message.attachedFiles ? JSON.stringify(message.attachedFiles) : null,
    ]);
  }
}

export async function createConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  const db = await getDatabase();
  const now = Date.now();
  try {
    await db.transaction(async (tx) => {
      await tx.execute(SQL.insertConversation, [
        conversation.id,
        conversation.title,
        conversation.createdAt || now,
        conversation.updatedAt || now,
      ]);
      await insertMessages(
        tx,
        conversation.id,
        conversation.messages,
        "Skipping invalid message in conversation creation",
      );
    });
    announceChange(conversation.id);
    return conversation;
  } catch (error) {
    // the transaction rolled back: neither the row nor any message is left behind
    console.error("Failed to create conversation:", error);
    throw error;
  }
}

export async function getAllConversations(): Promise<Conversation[]> {
  try {
    const db = await getDatabase();
    const [rows, messageRows] = await db.selectEach<[ConversationRow[], MessageRow[]]>(ALL_CONVERSATIONS_QUERIES);
    if (!rows.length) return [];
    const grouped = new Map<string, Message[]>();
    for (const row of messageRows) {
      const list = grouped.get(row.conversation_id) ?? [];
      list.push(toMessage(row));
      grouped.set(row.conversation_id, list);
    }
    return rows.map((row) => toConversation(row, grouped.get(row.id) ?? []));
  } catch (error) {
    console.error("Failed to get all conversations:", error);
    throw error;
  }
}

/** Every stored conversation without its messages, newest first, as the history list shows them. */
export async function getConversationSummaries(): Promise<ConversationSummary[]> {
  try {
    const db = await getDatabase();
    const rows = await db.select<SummaryRow>(SQL.listSummaries);
    return rows.map((row) => ({
      id: row.id,
      title: row.title,
      messageCount: Number(row.message_count),
      createdAt: Number(row.created_at),
      updatedAt: Number(row.updated_at),
    }));
  } catch (error) {
    console.error("Failed to get the conversation list:", error);
    throw error;
  }
}

export async function getConversationById(id: string): Promise<Conversation | null> {
  if (typeof id !== "string" || !id) {
    console.error("Invalid conversation id");
    return null;
  }
  try {
    const db = await getDatabase();
    const [row] = await db.select<ConversationRow>(SQL.getConversation, [id]);
    if (!row) return null;
    const messages = await db.select<MessageRow>(SQL.messagesOf, [id]);
    return toConversation(row, messages.map(toMessage));
  } catch (error) {
    console.error(`Failed to get conversation ${id}:`, error);
    return null;
  }
}

export async function updateConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  try {
    const db = await getDatabase();
    await db.transaction(async (tx) => {
      const result = await tx.execute(SQL.updateConversation, [
        conversation.title,
        conversation.updatedAt || Date.now(),
        conversation.id,
      ]);
      if (!result.rowsAffected) throw new Error("Conversation not found");
      const stored = new Set(
        (await tx.select<{ id: string }>(SQL.storedMessageIds, [conversation.id])).map((r) => r.id),
      );
      const fresh = conversation.messages.filter((m) => !stored.has(m.id));
      try {
        await insertMessages(tx, conversation.id, fresh, "Skipping invalid message in conversation update");
      } catch (error) {
        console.error("Failed to insert new messages:", error);
        throw error; // the rollback leaves the stored messages as they were
      }
    });
    announceChange(conversation.id);
    return conversation;
  } catch (error) {
    console.error("Failed to update conversation:", error);
    throw error;
  }
}

export async function saveConversation(conversation: Conversation): Promise<Conversation> {
  if (!validateConversation(conversation)) throw new Error("Invalid conversation data");
  try {
    const existing = await getConversationById(conversation.id);
    return existing ? await updateConversation(conversation) : await createConversation(conversation);
  } catch (error) {
    console.error("Failed to save conversation:", error);
    throw error;
  }
}

export async function deleteConversation(id: string): Promise<boolean> {
  if (typeof id !== "string" || !id) {
    console.error("Invalid conversation id");
    return false;
  }
  try {
    const db = await getDatabase();
    const deleted = await db.transaction(async (tx) => {
      await tx.execute(SQL.clearMessages, [id]);
      const result = await tx.execute(SQL.deleteConversation, [id]);
      return result.rowsAffected > 0;
    });
    if (deleted) announceChange(id);
    return deleted;
  } catch (error) {
    console.error(`Failed to delete conversation ${id}:`, error);
    throw error;
  }
}

export async function deleteAllConversations(): Promise<void> {
  try {
    const db = await getDatabase();
    await db.transaction(async (tx) => {
      await tx.execute(SQL.deleteAllMessages);
      await tx.execute(SQL.deleteAllConversations);
    });
    announceChange(null);
  } catch (error) {
    console.error("Failed to delete all conversations:", error);
    throw error;
  }
}
