-- Drop local custom system prompts after moving prompt persistence to Supabase.
DROP TRIGGER IF EXISTS update_system_prompts_timestamp;
DROP INDEX IF EXISTS idx_system_prompts_name;
DROP TABLE IF EXISTS system_prompts;
