-- Context documents: user-scoped uploaded context for corpus retrieval.
CREATE TABLE IF NOT EXISTS context_documents (
    document_id TEXT PRIMARY KEY,
    user_scope_id TEXT NOT NULL,
    title TEXT NOT NULL,
    source_type TEXT NOT NULL,
    raw_format TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    is_enabled INTEGER NOT NULL DEFAULT 1,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_context_documents_user_scope
    ON context_documents(user_scope_id, updated_at DESC);
