// SQLite pieces of the "sql" service, usable on their own (tests, tools): opening a
// database file with the connection settings every connection gets, applying migrations
// with their record table, and running page-sent statements with bound values.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/services/services.h"

namespace shell::services::sqlite {

struct Closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, Closer>;

/// The record of applied migrations kept inside each database.
inline constexpr const char* kMigrationTable = "_schema_migrations";

/// Opens (creating when missing) the file: its folder is made 0700 and the file 0600. The
/// connection gets WAL, a busy timeout, foreign keys on, no extension loading, and an
/// authorizer that refuses ATTACH/DETACH (which covers VACUUM INTO), so statements sent
/// by a page cannot reach any other file. Throws Error.
Database open(const std::filesystem::path& file, int busy_timeout_ms = 5000);

/// Hex SHA-256 of a migration's SQL text, as recorded.
std::string checksum(const std::string& sql);

/// Checks the record (every recorded version must be one the program carries, with the same
/// checksum), then applies each unrecorded migration in ascending version order, each in
/// its own IMMEDIATE transaction together with its record row. Throws Error; a failing
/// migration leaves neither its changes nor a record.
void apply_migrations(sqlite3* db, std::vector<Migration> migrations);

/// Runs every statement of `query`, binding `values` to the placeholders in order (JSON
/// null, bool as 0/1, integer, float, text; arrays and objects as their JSON text). With
/// `rows` true answers the rows of the statements as objects (column name -> value),
/// otherwise {"rowsAffected", "lastInsertId"}. Throws Error with SQLite's message.
json run(sqlite3* db, const std::string& query, const json& values, bool rows);

/// About the size of one part of select_json's rows. A page takes a reply of 16 MB about twice
/// as fast in parts of this size as in one piece: the web engine's copying of one message grows
/// faster than its size (bench/conversations).
inline constexpr std::size_t kRowsPartBytes = 1 << 20;

/// The rows of `query` (run as `run` does) as the bytes of JSON text: an array of objects
/// whose keys keep the order of the statement's columns, in parts (see raw_json_array_parts)
/// of whole rows, a new one begun once a part holds `part_bytes`; at least one part. With
/// `full`, each part but the last goes to it as soon as it is full instead of into the
/// result. Throws Error with SQLite's message.
std::vector<std::vector<std::uint8_t>> select_json(
    sqlite3* db, const std::string& query, const json& values, std::size_t part_bytes = kRowsPartBytes,
    const std::function<void(std::vector<std::uint8_t>&&)>& full = nullptr);

}  // namespace shell::services::sqlite
