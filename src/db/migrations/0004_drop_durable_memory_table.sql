-- Durable memory has moved to Mem0. Drop the unused table and indexes so the
-- local schema matches reality. Safe on fresh installs (v3 created it) and on
-- existing installs (data is abandoned; users must reconnect Mem0 to recover).
DROP INDEX IF EXISTS idx_durable_memories_source_conversation;
DROP INDEX IF EXISTS idx_durable_memories_user_scope;
DROP TABLE IF EXISTS durable_memories;
