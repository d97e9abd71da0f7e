// The working folder of grepai: its ".grepai" folder, the settings file with the time of
// the last indexing, the writer's lock, and which files of the folder are indexed.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace grepai {

struct Paths {
  explicit Paths(std::filesystem::path root);
  std::filesystem::path root;     // the folder that is indexed
  std::filesystem::path dir;      // root/.grepai
  std::filesystem::path index;    // dir/index.gob: chunks, full-text index, file stamps
  std::filesystem::path symbols;  // dir/symbols.gob: the headings of the documents
  std::filesystem::path lock;     // dir/index.gob.lock: held by the one writer
  std::filesystem::path config;   // dir/config.yaml
};

/// Creates ".grepai" and "config.yaml" when missing; true when something was created.
/// An existing settings file is left as it is.
bool init_workspace(const Paths& paths);

using Clock = std::chrono::system_clock;

/// The "last_index_time:" value of config.yaml, if there is a readable one.
std::optional<Clock::time_point> read_last_index_time(const Paths& paths);
/// Sets (or adds) the "last_index_time:" line, keeping the file's other lines; the file is
/// replaced whole by a rename, so a reader never sees half of it.
void write_last_index_time(const Paths& paths, Clock::time_point when);

/// "YYYY-MM-DD HH:MM:SS" in local time, rounded up to the next whole second so that a file
/// written before the indexing is never newer than the time shown.
std::string format_status_time(Clock::time_point when);

/// A file name that is indexed: extension "md" or "txt" after its last dot, the dot not
/// being the first character.
bool is_indexed_name(const std::string& name);
/// Markdown, chunked by headings (else plain text, by paragraphs).
bool is_markdown_name(const std::string& name);

/// The indexed regular files directly in the root (no subfolders, no symbolic links), by name.
std::vector<std::string> list_indexed_files(const Paths& paths);

/// The exclusive lock of the index's writer on index.gob.lock, held for the object's life.
class WriterLock {
 public:
  /// Takes the lock without waiting; nullopt when another process holds it. Throws on I/O errors.
  static std::optional<WriterLock> try_take(const Paths& paths);
  WriterLock(WriterLock&& other) noexcept;
  WriterLock& operator=(WriterLock&& other) noexcept;
  WriterLock(const WriterLock&) = delete;
  ~WriterLock();
  /// False once the lock file has been deleted or replaced under us.
  bool still_ours() const;

 private:
  WriterLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

/// The process id of the writer holding the lock, if one does. Takes no lock itself.
std::optional<long> lock_holder(const Paths& paths);

}  // namespace grepai
