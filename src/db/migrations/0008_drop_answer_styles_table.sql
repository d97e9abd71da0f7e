-- Drop local custom answer styles after moving persistence to Supabase.
DROP TRIGGER IF EXISTS update_answer_styles_updated_at;
DROP TABLE IF EXISTS answer_styles;
