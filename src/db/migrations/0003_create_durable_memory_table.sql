-- Durable memory store: user-scoped cross-chat memory with source attribution.
CREATE TABLE IF NOT EXISTS durable_memories (
    id TEXT PRIMARY KEY,
    user_scope_id TEXT NOT NULL,
    source_conversation_id TEXT NOT NULL,
    source_message_ids TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'fact',
    content TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_durable_memories_user_scope
    ON durable_memories(user_scope_id, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_durable_memories_source_conversation
    ON durable_memories(source_conversation_id);
