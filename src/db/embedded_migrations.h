// The migration files of src/db/migrations/, embedded at build time, in file-name order.
#pragma once
#include <string_view>
#include <vector>

namespace pellaro::db {
struct EmbeddedMigrationFile {
  std::string_view name;  // "0002_create_chat_history_tables.sql"
  std::string_view sql;   // the file's exact bytes
};
const std::vector<EmbeddedMigrationFile>& embedded_migration_files();
}  // namespace pellaro::db
