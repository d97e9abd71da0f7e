/*
 * Keeps the chunks and headings of documents in two SQLite files and answers ranked searches from
 * them. Searches and counts start with a Reader, which checks the index file and turns SQLite
 * errors into LoadError or DecodeError. Writer has one connection with the symbols file attached
 * as `sym`, so one transaction covers both files; put and remove run several statements and belong
 * between begin and commit. A chunk is spread over two tables, its path and lines in chunk_files
 * and its words in the full-text table chunks, tied by an equal row id that put and remove must
 * keep in step.
 */
#include "grepai/index.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "grepai/query.h"

namespace grepai {
namespace fs = std::filesystem;

namespace {

// Written into the meta table of both files and compared on opening. After a change of this value
// Writer replaces an existing index, and a Reader throws DecodeError until that has happened.
constexpr const char* kFormat = "grepai-fts5-1";
constexpr int kBusyWaitMs = 5000;
constexpr const char* kDecodeMessage = "failed to decode index: unexpected EOF";

// Carries the SQLite code next to the message, so that Reader::fail can tell a damaged file from
// one that cannot be opened.
struct SqliteError : std::runtime_error {
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

// The message belongs to the latest failed call on the connection, so call this before using the
// connection for anything else. Without a connection the general text for the code is used.
void check(sqlite3* db, int rc, const char* what) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
  throw SqliteError(rc, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

void exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    // Copied before the free, since the throw below needs the text after SQLite's buffer is gone.
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw SqliteError(rc, text);
  }
}

/// A statement for one use.
class Statement {
 public:
  // If preparing fails, the constructor throws and the destructor does not run. Nothing leaks,
  // because SQLite sets the statement to null on an error.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr), sql);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  sqlite3_stmt* get() { return stmt_; }
  // True while there is a row to read, false at the end; errors are thrown, so a loop over step()
  // cannot take a failure for the end of the results.
  bool step() {
    int rc = sqlite3_step(stmt_);
    check(db_, rc, "query");
    return rc == SQLITE_ROW;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

std::string column_text(sqlite3_stmt* stmt, int column) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  // The byte count is asked for after the text, because fetching the text may convert the value
  // and change its length. NULL becomes an empty string.
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))) : std::string();
}

// Big-endian, as SQLite stores its header numbers: the bytes 0x10 0x00 give 4096. At most four
// bytes fit the result.
unsigned read_be(const unsigned char* p, int bytes) {
  unsigned value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

/// Whether the file holds as many pages as its own header says. SQLite reads pages past
/// the end of a cut file as zeros, so a truncated index would otherwise answer with part of
/// its chunks missing instead of failing. Call with a read lock held, so no commit is
/// halfway through.
bool complete_database_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[100];
  // Fails for a file shorter than the 100-byte header, an empty one included.
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  if (std::string_view(reinterpret_cast<char*>(header), 16) != std::string_view("SQLite format 3\0", 16)) return false;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return false;
  std::uint64_t page_size = read_be(header + 16, 2);
  // The field has two bytes, so the largest page size, 65536, does not fit and is stored as 1.
  if (page_size == 1) page_size = 65536;
  if (page_size < 512 || size % page_size != 0) return false;
  // The header's page count is valid only when written by the same change.
  if (read_be(header + 24, 4) == read_be(header + 92, 4)) return page_size * read_be(header + 28, 4) <= size;
  // The two counters differ, so the stored page count says nothing and the file passes. When they
  // agree, 10 pages of 4096 bytes need 40960 bytes, and a file cut to 36864 fails although it is
  // still a whole number of pages.
  return true;
}

bool is_decode_failure(int code) {
  // The low byte of an extended code is its primary code. SQLITE_ERROR counts as damage because a
  // query on a database without the expected tables ends with it.
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT || primary == SQLITE_ERROR ||
         code == SQLITE_IOERR_SHORT_READ;
}

std::string shown(const fs::path& file) { return ".grepai/" + file.filename().string(); }

/// A read-only connection holding a read transaction, or the error a reader reports.
class Reader {
 public:
  explicit Reader(const Paths& paths) {
    std::error_code ec;
    if (!fs::exists(paths.index, ec))
      throw LoadError("failed to load index: open " + shown(paths.index) + ": no such file or directory");
    // Read-write, though it only reads: a watcher killed mid-write leaves a journal that the
    // next reader must roll back before it can read, which a read-only connection cannot.
    // The connection is owned before anything can throw: a constructor that throws runs no
    // destructor, and a failed open still returns a handle to close.
    sqlite3* opened = nullptr;
    int rc = sqlite3_open_v2(paths.index.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    connection_.reset(opened);
    if (rc != SQLITE_OK)
      throw LoadError("failed to load index: open " + shown(paths.index) + ": " + sqlite3_errstr(rc));
    sqlite3_busy_timeout(db(), kBusyWaitMs);
    try {
      // Refuses changes through this connection, which had to be opened read-write.
      exec(db(), "PRAGMA query_only = 1");
      exec(db(), "BEGIN");
      // BEGIN alone takes no lock; this first read does, and the size check below relies on it.
      // The DecodeError thrown here is no SqliteError, so it passes the catch below unchanged.
      Statement format(db(), "SELECT value FROM meta WHERE key = 'format'");
      if (!format.step() || column_text(format.get(), 0) != kFormat) throw DecodeError(kDecodeMessage);
    } catch (const SqliteError& e) {
      fail(e);
    }
    if (!complete_database_file(paths.index)) throw DecodeError(kDecodeMessage);
  }
  sqlite3* db() { return connection_.get(); }

  // Sorts an SQLite error into the two types callers know. A lock that outlasts the busy wait, for
  // example, ends as LoadError.
  [[noreturn]] static void fail(const SqliteError& e) {
    if (is_decode_failure(e.code)) throw DecodeError(kDecodeMessage);
    throw LoadError(std::string("failed to load index: ") + e.what());
  }

 private:
  // Closing rolls back the open read transaction, so no COMMIT is needed. Statements must be
  // finalized before that, which holds as long as they are declared after the Reader.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection_{nullptr, sqlite3_close};
};

}  // namespace

std::vector<Hit> search(const Paths& paths, std::string_view query, std::size_t limit) {
  Reader reader(paths);
  std::string expression = match_expression(query);
  std::vector<Hit> hits;
  // Tested after the Reader was opened, so a missing or broken index is reported even for a query
  // that yields no expression.
  if (expression.empty() || limit == 0) return hits;
  try {
    // rank is the BM25 value with the weights stored by create_fresh. FTS5 makes better matches
    // more negative, hence the ascending order and the minus sign below: a rank of -3.2 becomes a
    // score of 3.2. The row id settles ties, so equal ranks keep a fixed order.
    Statement stmt(reader.db(),
                   "SELECT f.path, c.content, c.rank FROM chunks c JOIN chunk_files f ON f.id = c.rowid "
                   "WHERE chunks MATCH ?1 ORDER BY c.rank, c.rowid LIMIT ?2");
    sqlite3_bind_text(stmt.get(), 1, expression.data(), static_cast<int>(expression.size()), SQLITE_TRANSIENT);
    // Clamped because a larger size_t would turn negative, and SQLite takes a negative LIMIT as no
    // limit.
    sqlite3_bind_int64(stmt.get(), 2, static_cast<sqlite3_int64>(std::min<std::size_t>(limit, INT64_MAX)));
    while (stmt.step())
      hits.push_back({column_text(stmt.get(), 0), column_text(stmt.get(), 1), -sqlite3_column_double(stmt.get(), 2)});
  } catch (const SqliteError& e) {
    Reader::fail(e);
  }
  return hits;
}

Counts read_counts(const Paths& paths) {
  Reader reader(paths);
  Counts counts;
  try {
    // chunk_files has one row per chunk, so the full-text table need not be read for the count.
    Statement files(reader.db(), "SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM chunk_files)");
    files.step();
    counts.files = sqlite3_column_int64(files.get(), 0);
    counts.chunks = sqlite3_column_int64(files.get(), 1);
  } catch (const SqliteError& e) {
    Reader::fail(e);
  }
  std::error_code ec;
  // From here on failures are not thrown: with a missing, locked or unreadable symbols file the
  // count stays 0.
  if (fs::exists(paths.symbols, ec)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(paths.symbols.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, kBusyWaitMs);
      try {
        Statement symbols(db, "SELECT count(*) FROM symbols");
        symbols.step();
        counts.symbols = sqlite3_column_int64(symbols.get(), 0);
      } catch (const SqliteError&) {
        // The symbol table is rebuilt by the watcher; the chunk counts still stand.
      }
    }
    // Runs after a failed open too, since SQLite usually hands back a handle even then. The
    // statement above has already been finalized at the end of its try block.
    sqlite3_close(db);
  }
  return counts;
}

// --- Writer ---

Writer::Writer(const Paths& paths) : paths_(paths) {
  std::error_code ec;
  bool had_index = fs::exists(paths_.index, ec);
  bool had_symbols = fs::exists(paths_.symbols, ec);
  // The files are kept or replaced as a pair. The stamps live in index.gob, so keeping it beside a
  // new, empty symbols file would list documents as indexed whose headings are gone.
  if (had_index && had_symbols) {
    // prepare belongs inside the try: it compiles against the tables, so a missing table or column
    // shows up here and leads to a fresh pair.
    try {
      open_existing();
      remember_inodes();
      prepare();
      return;
    } catch (const std::exception& e) {
      // Drops the connection and any statements already prepared, so that create_fresh can remove
      // the files and start from a null handle.
      close();
      replaced_ = e.what();
    }
  } else if (had_index || had_symbols) {
    replaced_ = std::string(had_index ? "symbols.gob" : "index.gob") + " is missing";
  }
  try {
    create_fresh();
    remember_inodes();
    prepare();
  } catch (...) {
    close();  // no destructor runs for a constructor that throws
    throw;
  }
}

Writer::~Writer() {
  // Calls SQLite directly instead of exec, which could throw out of a destructor.
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  close();
}

void Writer::close() {
  // Statements go first, since sqlite3_close refuses a connection that still has some. The map and
  // the handle are cleared afterwards, so a second call does nothing.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void Writer::open_existing() {
  int rc = sqlite3_open_v2(paths_.index.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  check(db_, rc, "open index.gob");
  sqlite3_busy_timeout(db_, kBusyWaitMs);
  // The path is bound as a value, so quotes in it need no escaping. Statements can then use the
  // tables of both files over one connection.
  Statement attach(db_, "ATTACH DATABASE ?1 AS sym");
  sqlite3_bind_text(attach.get(), 1, paths_.symbols.c_str(), -1, SQLITE_TRANSIENT);
  attach.step();
  // synchronous is set for each file by itself. A negative cache_size is in KiB, so this allows
  // about 32 MB for the index.
  exec(db_, "PRAGMA main.synchronous = NORMAL; PRAGMA sym.synchronous = NORMAL; PRAGMA main.cache_size = -32000");
  // The format queries below read from both files within this transaction and so take a read lock
  // on each, which complete_database_file asks for.
  exec(db_, "BEGIN");
  for (const char* schema : {"main", "sym"}) {
    std::string sql = std::string("SELECT value FROM ") + schema + ".meta WHERE key = 'format'";
    Statement format(db_, sql.c_str());
    if (!format.step() || column_text(format.get(), 0) != kFormat)
      throw std::runtime_error(std::string(schema == std::string("main") ? "index.gob" : "symbols.gob") +
                               " is of another format");
  }
  bool complete = complete_database_file(paths_.index) && complete_database_file(paths_.symbols);
  exec(db_, "COMMIT");
  if (!complete) throw std::runtime_error("the index files are cut short");
  // Stops at the first problem found; a sound database gives the single row "ok".
  Statement quick(db_, "PRAGMA quick_check(1)");
  if (!quick.step() || column_text(quick.get(), 0) != "ok") throw std::runtime_error("the index files are corrupt");
}

void Writer::create_fresh() {
  // A journal left beside a deleted database belongs to the old file; replaying it into the
  // new one would corrupt it.
  for (const auto& file : {paths_.index, paths_.symbols}) {
    std::error_code ec;
    // A failed removal is not reported here. If the old tables are still there, the CREATE TABLE
    // statements below throw.
    fs::remove(file, ec);
    fs::path journal = file;
    journal += "-journal";
    fs::remove(journal, ec);
  }
  int rc = sqlite3_open_v2(paths_.index.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  check(db_, rc, "create index.gob");
  sqlite3_busy_timeout(db_, kBusyWaitMs);
  Statement attach(db_, "ATTACH DATABASE ?1 AS sym");
  sqlite3_bind_text(attach.get(), 1, paths_.symbols.c_str(), -1, SQLITE_TRANSIENT);
  attach.step();
  exec(db_, "PRAGMA main.synchronous = NORMAL; PRAGMA sym.synchronous = NORMAL; PRAGMA main.cache_size = -32000");
  // One transaction, so a process killed midway leaves no half-built schema behind. The insert
  // with 'rank' is an FTS5 setting saved in the database, which gives every reader the same
  // weights without any setup. remove_diacritics lets "cafe" match "café". chunk_files.id is an
  // alias of the row id, the number put reuses for chunks.
  exec(db_, std::string("BEGIN;"
                        "CREATE TABLE main.meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                        "INSERT INTO main.meta VALUES('format', '") +
                kFormat +
                "');"
                "CREATE TABLE main.files(path TEXT PRIMARY KEY, size INTEGER NOT NULL, mtime_ns INTEGER NOT NULL);"
                "CREATE TABLE main.chunk_files(id INTEGER PRIMARY KEY, path TEXT NOT NULL, start_line INTEGER "
                "NOT NULL, end_line INTEGER NOT NULL);"
                "CREATE INDEX main.chunk_files_path ON chunk_files(path);"
                "CREATE VIRTUAL TABLE main.chunks USING fts5(content, heading, "
                "tokenize = 'unicode61 remove_diacritics 2');"
                // Words of the text weigh twice as much as words of the headings above it.
                "INSERT INTO main.chunks(chunks, rank) VALUES('rank', 'bm25(1.0, 0.5)');"
                "CREATE TABLE sym.meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                "INSERT INTO sym.meta VALUES('format', '" +
                kFormat +
                "');"
                "CREATE TABLE sym.symbols(path TEXT NOT NULL, name TEXT NOT NULL, level INTEGER NOT NULL, "
                "line INTEGER NOT NULL);"
                "CREATE INDEX sym.symbols_path ON symbols(path);"
                "COMMIT;");
}

// Call it once both files exist. An inode of 0 stands for a file that could not be examined.
void Writer::remember_inodes() {
  struct stat st {};
  index_inode_ = ::stat(paths_.index.c_str(), &st) == 0 ? st.st_ino : 0;
  symbols_inode_ = ::stat(paths_.symbols.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The open connection stays with its file even after the name is deleted or given to another file,
// and writes would then go where no new reader looks. A deleted file fails stat, and a replaced
// one shows another inode. Sizes are compared only outside a transaction, because header and
// length may disagree while one is being written.
bool Writer::files_intact() const {
  struct stat st {};
  if (::stat(paths_.index.c_str(), &st) != 0 || st.st_ino != index_inode_) return false;
  if (::stat(paths_.symbols.c_str(), &st) != 0 || st.st_ino != symbols_inode_) return false;
  // Outside a transaction of ours the files are whole; a shorter one was cut under us.
  return in_transaction_ || (complete_database_file(paths_.index) && complete_database_file(paths_.symbols));
}

// The SQL text itself is the key. put and remove look statements up by the same literals with
// at(), so a text changed in one place and not the other throws std::out_of_range.
void Writer::prepare() {
  for (const char* sql : {
           "INSERT INTO files(path, size, mtime_ns) VALUES(?1, ?2, ?3)",
           "INSERT INTO chunk_files(path, start_line, end_line) VALUES(?1, ?2, ?3)",
           "INSERT INTO chunks(rowid, content, heading) VALUES(?1, ?2, ?3)",
           "INSERT INTO symbols(path, name, level, line) VALUES(?1, ?2, ?3, ?4)",
           "DELETE FROM chunks WHERE rowid IN (SELECT id FROM chunk_files WHERE path = ?1)",
           "DELETE FROM chunk_files WHERE path = ?1",
           "DELETE FROM symbols WHERE path = ?1",
           "DELETE FROM files WHERE path = ?1",
       }) {
    sqlite3_stmt* stmt = nullptr;
    check(db_, sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr), sql);
    // Stored one by one after the check, so when a later one fails close() finalizes those already
    // here.
    statements_[sql] = stmt;
  }
}

namespace {
/// Runs a cached statement with its bindings set by `bind`, and resets it.
template <class Bind>
void run(sqlite3* db, sqlite3_stmt* stmt, Bind bind) {
  // A reset keeps the old bindings, so they are cleared as well; they may point at text that no
  // longer exists.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  bind(stmt);
  int rc = sqlite3_step(stmt);
  // Comes before the check so that a failed statement is not left active when the exception
  // leaves. The reset keeps the error message that check reads.
  sqlite3_reset(stmt);
  check(db, rc, "update");
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  // SQLITE_STATIC makes no copy: the text must stay alive until the statement has been stepped.
  // run steps it before returning, so the caller's strings last long enough.
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}
}  // namespace

// A document without chunks is listed too, since put stores the stamp whatever the chunk list
// holds.
std::map<std::string, FileStamp> Writer::stamps() {
  std::map<std::string, FileStamp> out;
  Statement stmt(db_, "SELECT path, size, mtime_ns FROM files");
  while (stmt.step())
    out[column_text(stmt.get(), 0)] = {sqlite3_column_int64(stmt.get(), 1), sqlite3_column_int64(stmt.get(), 2)};
  return out;
}

void Writer::begin() {
  // Takes the write lock at once, so waiting for another writer happens here and not halfway
  // through an update. The flag is set only after this has succeeded.
  exec(db_, "BEGIN IMMEDIATE");
  in_transaction_ = true;
}

void Writer::commit() {
  exec(db_, "COMMIT");
  // Not reached when COMMIT throws, for instance because a reader kept its lock past the wait. The
  // transaction then still counts as open, and rollback or the destructor ends it.
  in_transaction_ = false;
}

void Writer::rollback() {
  // The result is ignored because SQLite may have rolled back by itself after an error such as a
  // full disk. Without an open transaction this does nothing.
  if (in_transaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  in_transaction_ = false;
}

void Writer::remove(const std::string& path) {
  // chunks must go first: its subquery finds the row ids through chunk_files, and with those rows
  // gone the text would stay searchable in the table without an owner. A path that was never
  // stored deletes nothing.
  for (const char* sql : {"DELETE FROM chunks WHERE rowid IN (SELECT id FROM chunk_files WHERE path = ?1)",
                          "DELETE FROM chunk_files WHERE path = ?1", "DELETE FROM symbols WHERE path = ?1",
                          "DELETE FROM files WHERE path = ?1"})
    run(db_, statements_.at(sql), [&](sqlite3_stmt* s) { bind_text(s, 1, path); });
}

std::size_t Writer::put(const std::string& path, FileStamp stamp, const std::vector<Chunk>& chunks,
                        const std::vector<Symbol>& symbols) {
  // files.path is a primary key, so storing a document a second time would fail without this.
  remove(path);
  run(db_, statements_.at("INSERT INTO files(path, size, mtime_ns) VALUES(?1, ?2, ?3)"), [&](sqlite3_stmt* s) {
    bind_text(s, 1, path);
    sqlite3_bind_int64(s, 2, stamp.size);
    sqlite3_bind_int64(s, 3, stamp.mtime_ns);
  });
  for (const auto& chunk : chunks) {
    run(db_, statements_.at("INSERT INTO chunk_files(path, start_line, end_line) VALUES(?1, ?2, ?3)"),
        [&](sqlite3_stmt* s) {
          bind_text(s, 1, path);
          sqlite3_bind_int(s, 2, chunk.start_line);
          sqlite3_bind_int(s, 3, chunk.end_line);
        });
    // Read before the insert into chunks, which changes the last row id. A chunk stored as row 17
    // of chunk_files gets row 17 in chunks, and the join in search depends on that.
    sqlite3_int64 id = sqlite3_last_insert_rowid(db_);
    run(db_, statements_.at("INSERT INTO chunks(rowid, content, heading) VALUES(?1, ?2, ?3)"), [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, id);
      bind_text(s, 2, chunk.content);
      bind_text(s, 3, chunk.heading);
    });
  }
  for (const auto& symbol : symbols)
    run(db_, statements_.at("INSERT INTO symbols(path, name, level, line) VALUES(?1, ?2, ?3, ?4)"),
        [&](sqlite3_stmt* s) {
          bind_text(s, 1, path);
          bind_text(s, 2, symbol.name);
          sqlite3_bind_int(s, 3, symbol.level);
          sqlite3_bind_int(s, 4, symbol.line);
        });
  return chunks.size();
}

Counts Writer::counts() {
  // Runs on the writer's own connection and so includes changes not yet committed. The columns
  // follow the field order of Counts, which the braces below rely on.
  Statement stmt(db_,
                 "SELECT (SELECT count(*) FROM files), (SELECT count(*) FROM chunk_files), "
                 "(SELECT count(*) FROM symbols)");
  stmt.step();
  return {sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1),
          sqlite3_column_int64(stmt.get(), 2)};
}

}  // namespace grepai
