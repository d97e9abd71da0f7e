/*
 * Builds the migration list for the SQL service from the embedded files, taking version and
 * description from each file name and copying the SQL unchanged. Order follows the embedded list,
 * with no sorting or duplicate check here. One malformed name throws, so no partial list is
 * returned.
 */
#include "db/migrations.h"

#include <charconv>
#include <string>

#include "db/embedded_migrations.h"
#include "shell/error.h"

namespace pellaro::db {

std::vector<shell::services::Migration> migrations() {
  std::vector<shell::services::Migration> out;
  for (const auto& file : embedded_migration_files()) {
    // "0005_create_context_documents_table.sql" -> version 5, "create_context_documents_table"
    auto name = file.name;
    auto bar = name.find('_');
    constexpr std::string_view suffix = ".sql";
    int version = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + bar, version);
    if (bar == std::string_view::npos || ec != std::errc() || end != name.data() + bar || version <= 0 ||
        !name.ends_with(suffix))
      throw shell::Error("malformed migration file name `" + std::string(name) + "`");
    shell::services::Migration m;
    m.version = version;
    // For "0005_create_context_documents_table.sql" the length is 39 - 4 - 1 - 4 = 30 characters.
    m.description = std::string(name.substr(bar + 1, name.size() - bar - 1 - suffix.size()));
    m.sql = std::string(file.sql);
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace pellaro::db
