/*
 * Opens private SQLite files, brings their schema up to date and runs single statements with JSON
 * values bound. A connection comes from open, which configures and restricts it before handing it
 * over; apply_migrations then compares its recorded history with the given texts and runs what is
 * absent. Both run and select_json go through run_statement, which prepares, binds, steps and
 * counts changes; the first builds JSON values, the second writes JSON bytes straight from the
 * columns. Failures surface as exceptions, and the error text is read from the connection, so it
 * has to be fetched before another call on it.
 */
#include "shell/services/sqlite_database.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "shell/error.h"
#include "shell/utf8.h"

namespace shell::services::sqlite {
namespace {

std::string message(sqlite3* db) { return sqlite3_errmsg(db); }

// Runs every statement in `sql`, unlike run_statement, so a migration text may hold several. Rows
// are discarded.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before the free below, since SQLite owns the buffer; it can be null, and then the
    // connection's own message serves.
    std::string text = error ? error : message(db);
    sqlite3_free(error);
    throw Error(text);
  }
}

// SQLite asks this while preparing a statement. Refusing ATTACH and DETACH keeps a connection on
// the one file it was opened with.
int authorize(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

struct Statement {
  sqlite3_stmt* handle = nullptr;
  ~Statement() { sqlite3_finalize(handle); }
};

// `index` counts from 1, as SQLite's placeholders do. The unsigned test has to precede the integer
// one, because the JSON library also reports unsigned numbers as integers.
void bind(sqlite3* db, sqlite3_stmt* st, int index, const json& value) {
  int rc;
  if (value.is_null()) {
    rc = sqlite3_bind_null(st, index);
  } else if (value.is_boolean()) {
    rc = sqlite3_bind_int64(st, index, value.get<bool>() ? 1 : 0);
  } else if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // SQLite integers are signed 64-bit: 9223372036854775807 still binds exactly, while
    // 9223372036854775808 goes in as a double and may lose low digits.
    rc = v <= static_cast<std::uint64_t>(INT64_MAX) ? sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(v))
                                                    : sqlite3_bind_double(st, index, static_cast<double>(v));
  } else if (value.is_number_integer()) {
    rc = sqlite3_bind_int64(st, index, value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    rc = sqlite3_bind_double(st, index, value.get<double>());
  } else {
    // Arrays and objects are stored as their JSON text, so [1,2] becomes the five characters
    // "[1,2]".
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    // SQLITE_TRANSIENT makes SQLite take its own copy; `text` is gone before the statement is
    // stepped.
    rc = sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) throw Error(message(db));
}

json column(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      return json(std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(st, i)));
    }
    default: {
      // The text is fetched before its length, because this call may convert the value and the
      // byte count must describe the converted form.
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return decode_utf8_lossy(std::string_view(text ? text : "", sqlite3_column_bytes(st, i)));
    }
  }
}

}  // namespace

Database open(const std::filesystem::path& file, int busy_timeout_ms) {
  std::error_code ec;
  auto folder = file.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error("cannot create " + folder.string() + ": " + ec.message());
  // Applied to a folder that already existed too, so looser permissions from earlier are tightened
  // on each open.
  if (::chmod(folder.c_str(), 0700) != 0)
    throw Error("cannot restrict " + folder.string() + ": " + std::strerror(errno));
  // Created here rather than by SQLite so that it is private from the first byte; SQLite
  // gives the -wal and -shm files the same mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Error("cannot open " + file.string() + ": " + std::strerror(errno));
  // The mode given to open counts only for a file it creates; this also narrows an existing one,
  // say from 0644 to 0600.
  int mode_rc = ::fchmod(fd, 0600);
  ::close(fd);
  if (mode_rc != 0) throw Error("cannot restrict " + file.string() + ": " + std::strerror(errno));

  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_CREATE: the file exists by now, and SQLite accepts an empty one as a new
  // database.
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // Takes ownership before the result is checked, since SQLite usually hands back a handle even
  // when opening fails, and that one must be closed too.
  Database db(raw);
  if (rc != SQLITE_OK) throw Error("cannot open " + file.string() + ": " + (raw ? message(raw) : "out of memory"));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // The pages' statements run on this connection: none of them may write the schema
  // table directly (writable_schema) or otherwise corrupt the file.
  int defensive = 0;
  // The setting is read back through `defensive`: a library that doesn't support the option leaves
  // it 0, and the open is refused.
  if (sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive) != SQLITE_OK || defensive != 1)
    throw Error("cannot open " + file.string() + " in defensive mode: " + message(raw));
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  exec(raw, "PRAGMA journal_mode=WAL");
  // SQLite keeps this per connection and ignores it inside a transaction, so it is set on every
  // open before one can begin.
  exec(raw, "PRAGMA foreign_keys=ON");
  sqlite3_set_authorizer(raw, authorize, nullptr);
  return db;
}

// SHA-256 of the exact text as 64 lowercase hex digits. Even a changed blank or line ending in a
// migration yields another value.
std::string checksum(const std::string& sql) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(sql.data(), sql.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw Error("cannot compute a migration checksum");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    // High half first: byte 0x3c gives '3', then 'c'.
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

// May be called again on the same database: recorded versions are checked and skipped. Each
// migration commits on its own, so if the third of four fails, the first two stay and the next
// call resumes at the third.
void apply_migrations(sqlite3* db, std::vector<Migration> migrations) {
  std::sort(migrations.begin(), migrations.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
  exec(db, std::string("CREATE TABLE IF NOT EXISTS ") + kMigrationTable +
               " (version INTEGER PRIMARY KEY, description TEXT NOT NULL,"
               " installed_on TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),"
               " success INTEGER NOT NULL, checksum TEXT NOT NULL, execution_time INTEGER NOT NULL)");

  // Filled after the sort, as it points into `migrations`; reordering the vector later would make
  // versions lead to the wrong texts.
  std::map<std::int64_t, const Migration*> carried;
  for (const auto& m : migrations) carried[m.version] = &m;

  // Reads the record inside the current transaction and refuses a database whose history
  // differs from the texts this program carries.
  auto recorded = [&] {
    std::map<std::int64_t, std::string> out;
    auto rows = run(db, std::string("SELECT version, checksum, success FROM ") + kMigrationTable, json::array(), true);
    for (const auto& row : rows) {
      auto version = row["version"].get<std::int64_t>();
      auto it = carried.find(version);
      // A database that recorded versions 1 to 3 is refused by a program carrying only 1 and 2,
      // since its schema is newer than that program knows.
      if (it == carried.end())
        throw Error("migration " + std::to_string(version) +
                    " was previously applied but is missing in the resolved migrations");
      if (!row["success"].is_number_integer() || row["success"].get<std::int64_t>() != 1)
        throw Error("migration " + std::to_string(version) + " is partially applied; the database needs repair");
      if (!row["checksum"].is_string() || row["checksum"].get<std::string>() != checksum(it->second->sql))
        throw Error("migration " + std::to_string(version) + " was previously applied but has been modified");
      out[version] = row["checksum"].get<std::string>();
    }
    return out;
  };

  // A read-only pass over the history, so a mismatch is reported before any migration runs. With
  // no migrations given, the loop below does nothing and this is the sole check.
  exec(db, "BEGIN");
  try {
    recorded();
    exec(db, "COMMIT");
  } catch (...) {
    // Called directly rather than through exec: a failing rollback must not replace the exception
    // being passed on.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }

  for (const auto& m : migrations) {
    // Takes the write lock at once, so nobody can apply the same version between the check and the
    // insert. A plain BEGIN would take it only at the first write.
    exec(db, "BEGIN IMMEDIATE");
    try {
      // Another connection may have applied it while this one waited for the lock.
      if (!recorded().count(m.version)) {
        auto started = std::chrono::steady_clock::now();
        try {
          exec(db, m.sql);
        } catch (const Error& e) {
          throw Error("migration " + std::to_string(m.version) + " (" + m.description + ") failed: " + e.what());
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
        // Recorded in the same transaction as the migration's own changes, so neither can be kept
        // without the other. Success is a literal 1 because a failed migration is rolled back and
        // leaves no row.
        run(db,
            std::string("INSERT INTO ") + kMigrationTable +
                " (version, description, success, checksum, execution_time) VALUES (?, ?, 1, ?, ?)",
            json::array({m.version, m.description, checksum(m.sql), static_cast<std::int64_t>(elapsed.count())}),
            false);
      }
      exec(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

namespace {

/// Prepares the one statement of `query`. A query holding a second statement is refused
/// before anything runs, so a text built by joining others cannot smuggle one in; blanks
/// and comments around the statement are fine.
void prepare_one(sqlite3* db, const std::string& query, Statement& st) {
  const char* end = query.data() + query.size();
  const char* tail = query.data();
  // For text without a statement SQLite reports success with a null handle and moves the tail past
  // it. If nothing else follows, `st` stays null and the caller treats the query as empty.
  while (!st.handle && tail < end) {  // skips what holds only blanks or comments
    const char* next = nullptr;
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &st.handle, &next) != SQLITE_OK)
      throw Error(message(db));
    tail = next;
  }
  while (tail < end) {
    Statement rest;
    const char* next = nullptr;
    // "SELECT 1; -- done" passes, as the remainder prepares to nothing; "SELECT 1; DELETE FROM t"
    // is refused. The second statement is prepared but never stepped, and a syntax error there
    // gives the same refusal.
    if (sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &rest.handle, &next) != SQLITE_OK || rest.handle)
      throw Error("only one statement may be run per call");
    tail = next;
  }
}

/// Runs the one statement of `query` with `values` bound in order, calling `on_row` (when
/// set) for each row, `first` on the first row; answers the number of rows it changed.
std::int64_t run_statement(sqlite3* db, const std::string& query, const json& values,
                           const std::function<void(sqlite3_stmt*, bool first)>& on_row) {
  static const json empty = json::array();
  const json& list = values.is_array() ? values : empty;
  if (!values.is_null() && !values.is_array()) throw Error("values must be an array");
  Statement st;
  prepare_one(db, query, st);
  // This is the highest placeholder number, not how often placeholders occur: "?1 + ?1" needs one
  // value, "?3" alone needs three.
  auto count = st.handle ? static_cast<std::size_t>(sqlite3_bind_parameter_count(st.handle)) : 0;
  if (count != list.size())
    throw Error("the query has " + std::to_string(count) + " placeholders but " + std::to_string(list.size()) +
                " values were given");
  // Comes after the count check, so values given to an empty query are still an error.
  if (!st.handle) return 0;  // only blanks or comments
  for (std::size_t i = 0; i < count; ++i) bind(db, st.handle, static_cast<int>(i + 1), list[i]);
  // Baseline for the test after the loop. If an UPDATE changed 3 rows and COMMIT follows, SQLite's
  // last count is still 3, but this total has not moved, so COMMIT answers 0.
  auto total_before = sqlite3_total_changes64(db);
  bool first = true;
  for (;;) {
    int rc = sqlite3_step(st.handle);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw Error(message(db));
    // Column data belongs to the current row and is invalid after the next step, so the callback
    // has to copy what it keeps.
    if (on_row) on_row(st.handle, first);
    first = false;
  }
  // sqlite3_changes keeps the count of the last data change, so a statement that changed
  // nothing (DDL, BEGIN, COMMIT) must not repeat it.
  if (sqlite3_total_changes64(db) != total_before && !sqlite3_stmt_readonly(st.handle)) return sqlite3_changes64(db);
  return 0;
}

using Text = std::vector<std::uint8_t>;

void put(Text& out, std::string_view text) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(text.data());
  out.insert(out.end(), b, b + text.size());
}

/// A column's value as JSON text, written as the JSON library would write column(st, i).
void append_column(Text& out, sqlite3_stmt* st, int i) {
  // Enough for the longest output: 20 characters for the smallest 64-bit integer, 24 for a double
  // in shortest form.
  char number[32];
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      put(out, "null");
      return;
    case SQLITE_INTEGER: {
      auto r = std::to_chars(number, number + sizeof number, sqlite3_column_int64(st, i));
      put(out, std::string_view(number, static_cast<size_t>(r.ptr - number)));
      return;
    }
    case SQLITE_FLOAT: {
      double v = sqlite3_column_double(st, i);
      // JSON has no notation for infinity.
      if (!std::isfinite(v)) {
        put(out, "null");
        return;
      }
      // Without a precision this writes the shortest text that reads back as the same double.
      auto r = std::to_chars(number, number + sizeof number, v);
      std::string_view text(number, static_cast<size_t>(r.ptr - number));
      put(out, text);
      // 3.0 is written as "3" and gets ".0"; 2.5 and 1e+30 already show that they are floats.
      if (text.find_first_of(".eE") == std::string_view::npos) put(out, ".0");  // stays a float
      return;
    }
    case SQLITE_BLOB: {
      // An array of the byte values, as column() answers a blob.
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      int size = sqlite3_column_bytes(st, i);
      out.push_back('[');
      for (int k = 0; k < size; ++k) {
        if (k) out.push_back(',');
        auto r = std::to_chars(number, number + sizeof number, static_cast<unsigned>(bytes[k]));
        put(out, std::string_view(number, static_cast<size_t>(r.ptr - number)));
      }
      out.push_back(']');
      return;
    }
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      append_json_string(out, std::string_view(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
  }
}

}  // namespace

json run(sqlite3* db, const std::string& query, const json& values, bool rows) {
  if (!rows) {
    auto affected = run_statement(db, query, values, nullptr);
    // The id is the connection's latest insert, not necessarily this statement's: after an UPDATE
    // it repeats the earlier one, and it is 0 if nothing was inserted yet.
    return json{{"rowsAffected", affected}, {"lastInsertId", static_cast<std::int64_t>(sqlite3_last_insert_rowid(db))}};
  }
  json out = json::array();
  run_statement(db, query, values, [&out](sqlite3_stmt* st, bool) {
    json row = json::object();
    int columns = sqlite3_column_count(st);
    // Columns sharing a name collapse into one key with the last value; select_json writes both.
    for (int i = 0; i < columns; ++i) row[decode_utf8_lossy(sqlite3_column_name(st, i))] = column(st, i);
    out.push_back(std::move(row));
  });
  return out;
}

// Every part is a complete JSON array of whole rows. With `full` set, filled parts are handed over
// during the run and only the last is returned; otherwise all are. If a later step fails, parts
// already handed over are not taken back.
std::vector<Text> select_json(sqlite3* db, const std::string& query, const json& values, std::size_t part_bytes,
                              const std::function<void(Text&&)>& full) {
  // Bytes rather than std::strings: the reply carries them as they are, without a copy.
  std::vector<Text> parts(1);
  parts.back().reserve(64 * 1024);
  parts.back().push_back('[');
  // The statement's column names, escaped once and reused for every row.
  std::vector<std::string> keys;
  run_statement(db, query, values, [&](sqlite3_stmt* st, bool first) {
    // Names are collected here because the statement is visible only inside the callback. A result
    // without rows never gets here and ends as "[]".
    if (first) {
      keys.clear();
      for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) {
        std::string key;
        append_json_string(key, sqlite3_column_name(st, i));
        key += ':';
        keys.push_back(std::move(key));
      }
    }
    // Tested before a row is written, so rows are never split and a part may overshoot by one.
    // With a limit of 100, a part of 90 bytes accepts a 40-byte row, and the next row opens a new
    // part.
    if (parts.back().size() >= part_bytes && parts.back().size() > 1) {  // never an empty part
      parts.back().push_back(']');
      if (full) {
        full(std::move(parts.back()));
        parts.pop_back();
      }
      // The extra quarter leaves room for the row that crosses the limit: 1250 bytes reserved for
      // a limit of 1000.
      parts.emplace_back().reserve(part_bytes + part_bytes / 4);
      parts.back().push_back('[');
    }
    Text& out = parts.back();
    // A size of 1 means only the bracket is there, so the first row of each part gets no comma.
    if (out.size() > 1) out.push_back(',');
    // Grows ahead of the rows instead of by small steps inside them.
    if (out.capacity() - out.size() < 4096) out.reserve(out.capacity() * 2);
    out.push_back('{');
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i) out.push_back(',');
      put(out, keys[i]);
      append_column(out, st, static_cast<int>(i));
    }
    out.push_back('}');
  });
  // Closes the part still open. New parts start only when a row is waiting, so this one is empty
  // only if the whole result is.
  parts.back().push_back(']');
  return parts;
}

}  // namespace shell::services::sqlite
