// Metadata of the user's reference documents (table context_documents).
import { getDatabase } from "./database";

export interface ContextDocumentRecord {
  documentId: string;
  userScopeId: string;
  title: string;
  sourceType: string;
  rawFormat: string;
  isEnabled: boolean;
  createdAt: number;
  updatedAt: number;
}

export interface ContextDocumentDetails extends ContextDocumentRecord {
  content: string;
}

export interface ContextDocumentInput {
  documentId: string;
  userScopeId: string;
  title: string;
  sourceType: string;
  rawFormat: string;
  content: string;
  isEnabled: boolean;
}

interface Row {
  document_id: string;
  user_scope_id: string;
  title: string;
  source_type: string;
  raw_format: string;
  content: string;
  is_enabled: number;
  created_at: number;
  updated_at: number;
}

const SQL = {
  upsert:
    "INSERT INTO context_documents (document_id, user_scope_id, title, source_type, raw_format, content, is_enabled, created_at, updated_at) " +
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) " +
    "ON CONFLICT(document_id) DO UPDATE SET title = excluded.title, source_type = excluded.source_type, " +
    "raw_format = excluded.raw_format, content = excluded.content, is_enabled = excluded.is_enabled, updated_at = excluded.updated_at",
  list: "SELECT * FROM context_documents WHERE user_scope_id = ? ORDER BY updated_at DESC",
  get: "SELECT * FROM context_documents WHERE document_id = ? AND user_scope_id = ? LIMIT 1",
  setEnabled: "UPDATE context_documents SET is_enabled = ?, updated_at = ? WHERE document_id = ? AND user_scope_id = ?",
  remove: "DELETE FROM context_documents WHERE document_id = ? AND user_scope_id = ?",
  byId: "SELECT * FROM context_documents WHERE document_id = ? LIMIT 1",
};

function toRecord(row: Row): ContextDocumentRecord {
  return {
    documentId: row.document_id,
    userScopeId: row.user_scope_id,
    title: row.title,
    sourceType: row.source_type,
    rawFormat: row.raw_format,
    isEnabled: Number(row.is_enabled) === 1,
    createdAt: Number(row.created_at),
    updatedAt: Number(row.updated_at),
  };
}

export function createContextDocumentMetadataStore(now: () => number = Date.now) {
  return {
    async upsert(doc: ContextDocumentInput): Promise<void> {
      const db = await getDatabase();
      const t = now();
      await db.execute(SQL.upsert, [
        doc.documentId,
        doc.userScopeId,
        doc.title,
        doc.sourceType,
        doc.rawFormat,
        doc.content,
        doc.isEnabled ? 1 : 0,
        t,
        t,
      ]);
    },
    async list(userScopeId: string): Promise<ContextDocumentRecord[]> {
      const db = await getDatabase();
      return (await db.select<Row>(SQL.list, [userScopeId])).map(toRecord);
    },
    async getDocument(userScopeId: string, documentId: string): Promise<ContextDocumentDetails | null> {
      const db = await getDatabase();
      const [row] = await db.select<Row>(SQL.get, [documentId, userScopeId]);
      return row ? { ...toRecord(row), content: row.content } : null;
    },
    async setEnabled(userScopeId: string, documentId: string, isEnabled: boolean): Promise<void> {
      const db = await getDatabase();
      await db.execute(SQL.setEnabled, [isEnabled ? 1 : 0, now(), documentId, userScopeId]);
    },
    async remove(userScopeId: string, documentId: string): Promise<void> {
      const db = await getDatabase();
      await db.execute(SQL.remove, [documentId, userScopeId]);
    },
    async getByDocumentId(documentId: string): Promise<ContextDocumentRecord | null> {
      const db = await getDatabase();
      const [row] = await db.select<Row>(SQL.byId, [documentId]);
      return row ? toRecord(row) : null;
    },
  };
}

export type ContextDocumentMetadataStore = ReturnType<typeof createContextDocumentMetadataStore>;
