// The index files: index.gob (an SQLite database with an FTS5 table of the chunks, BM25
// ranking, unicode61 tokenizer, and the size and time of each indexed file) and symbols.gob
// (an SQLite database of the documents' headings). One writer (the watcher) at a time;
// any number of readers.
#pragma once
#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grepai/chunker.h"
#include "grepai/workspace.h"

namespace grepai {

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct Hit {
  std::string path;  // relative to the working folder
  std::string content;
  double score = 0;  // higher is better
};

struct Counts {
  std::int64_t files = 0;
  std::int64_t chunks = 0;
  std::int64_t symbols = 0;
};

/// The index cannot be opened: missing, unreadable, locked past the wait.
struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
/// The index file is there but cut short or not an index: only a rebuild helps.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The best `limit` chunks for `query`, best first. Throws LoadError or DecodeError.
std::vector<Hit> search(const Paths& paths, std::string_view query, std::size_t limit);
/// What the index holds. Throws LoadError or DecodeError.
Counts read_counts(const Paths& paths);

class Writer {
 public:
  /// Opens both files, replacing them with empty ones when either is missing, cut short,
  /// corrupt or of another format; `replaced()` then tells why (nullopt for a new index).
  explicit Writer(const Paths& paths);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  const std::optional<std::string>& replaced() const { return replaced_; }
  /// False once index.gob or symbols.gob on disk is no longer the file this writer has
  /// open, or has been cut short under it.
  bool files_intact() const;

  std::map<std::string, FileStamp> stamps();
  void begin();
  void commit();
  void rollback();
  /// Replaces the file's chunks and symbols; returns the number of chunks stored.
  std::size_t put(const std::string& path, FileStamp stamp, const std::vector<Chunk>& chunks,
                  const std::vector<Symbol>& symbols);
  void remove(const std::string& path);
  Counts counts();

 private:
  void open_existing();
  void create_fresh();
  void close();
  void prepare();
  void remember_inodes();

  Paths paths_;
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
  std::optional<std::string> replaced_;
  ino_t index_inode_ = 0;
  ino_t symbols_inode_ = 0;
  bool in_transaction_ = false;
};

}  // namespace grepai
