/*
 * Brings index entries in line with the files on disk, through a Writer that the caller owns.
 * sync_file handles one name: it compares stamps, reads the bytes, repairs the encoding, cuts the
 * text into chunks and hands everything to the writer, relying on a transaction that is already
 * open. full_scan opens its own transactions, first dropping entries whose files have gone and
 * then passing each listed name to sync_file with the stamp stored for it.
 */
#include "grepai/indexer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "grepai/chunker.h"
#include "shell/utf8.h"

namespace grepai {
namespace {

constexpr std::size_t kBatchFiles = 200;
constexpr std::size_t kBatchBytes = 8 << 20;

FileStamp stamp_of(const struct stat& st) {
  // Size and modification time in nanoseconds, compared together: an edit that keeps the length
  // still shows through the time.
  return {static_cast<std::int64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

enum class Read { ok, missing, unreadable };

/// The file's bytes and stamp, read through one descriptor so both describe the same file.
Read read_file(const std::filesystem::path& path, std::string& text, FileStamp& stamp, std::string& reason) {
  // O_NOFOLLOW makes a link as the last path component fail with ELOOP, and O_NONBLOCK keeps the
  // open of a FIFO from waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return Read::missing;
    reason = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
    return Read::unreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    reason = "not a regular file";
    return Read::unreadable;
  }
  text.clear();
  // Only a size hint: the loop below reads until end of file, whatever length was reported here.
  text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return Read::unreadable;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::fstat(fd, &st);
  ::close(fd);
  stamp = stamp_of(st);
  return Read::ok;
}

}  // namespace

FileResult sync_file(Writer& writer, const Paths& paths, const std::string& name, const std::optional<FileStamp>& known,
                     bool force) {
  auto path = paths.root / name;
  if (!is_indexed_name(name)) return {Outcome::unchanged, 0, {}};
  if (!force && known) {
    struct stat st {};
    // lstat rather than stat: a file swapped for a link is not regular here, so it goes on to
    // read_file, which refuses it, and its old entry is removed.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && stamp_of(st) == *known)
      return {Outcome::unchanged, 0, {}};
  }
  std::string text, reason;
  FileStamp stamp;
  switch (read_file(path, text, stamp, reason)) {
    case Read::missing:
      writer.remove(name);
      return {Outcome::removed, 0, {}};
    case Read::unreadable:
      // Dropping the entry keeps searches from returning text that can no longer be confirmed.
      writer.remove(name);
      return {Outcome::skipped, 0, reason};
    case Read::ok:
      break;
  }
  // A stray byte (a file saved in another encoding, a cut paste) must not hide the whole
  // document: the text is indexed with each bad sequence replaced, and the caller says so.
  bool replaced = !shell::is_valid_utf8(text);
  if (replaced) text = shell::decode_utf8_lossy(text);
  bool markdown = is_markdown_name(name);
  auto chunks = chunk_document(text, markdown);
  auto symbols = markdown ? extract_symbols(text) : std::vector<Symbol>{};
  return {Outcome::indexed, writer.put(name, stamp, chunks, symbols), {}, replaced};
}

std::optional<ScanTotals> full_scan(Writer& writer, const Paths& paths, const std::function<bool()>& stop) {
  ScanTotals totals;
  auto known = writer.stamps();
  auto names = list_indexed_files(paths);
  std::set<std::string> on_disk(names.begin(), names.end());
  std::vector<std::string> gone;
  for (const auto& [name, stamp] : known)
    if (!on_disk.count(name)) gone.push_back(name);

  std::size_t files_in_batch = 0, bytes_in_batch = 0;
  writer.begin();
  auto next_batch = [&] {
    // Either limit closes the batch: 200 small files do, and so do three files of 3 MiB, since 9
    // MiB passes the 8 MiB bound.
    if (files_in_batch < kBatchFiles && bytes_in_batch < kBatchBytes) return;
    writer.commit();
    writer.begin();
    files_in_batch = bytes_in_batch = 0;
  };
  try {
    for (const auto& name : gone) {
      writer.remove(name);
      ++totals.removed;
    }
    for (const auto& name : names) {
      if (stop()) {
        // Undoes only the work since the last commit; batches committed earlier stay in the index.
        writer.rollback();
        return std::nullopt;
      }
      auto it = known.find(name);
      auto result = sync_file(writer, paths, name, it == known.end() ? std::nullopt : std::optional(it->second), false);
      switch (result.outcome) {
        case Outcome::indexed:
          ++totals.indexed;
          totals.chunks += result.chunks;
          if (result.replaced_invalid_utf8) totals.replaced_invalid_utf8.push_back(name);
          break;
        case Outcome::removed:  // deleted while we listed; an event follows
          // A file that came and went without ever having an entry is not counted, as nothing left
          // the index.
          if (it != known.end()) ++totals.removed;
          break;
        case Outcome::skipped:
          ++totals.skipped;
          totals.skipped_reasons.emplace_back(name, result.reason);
          break;
        case Outcome::unchanged:
          ++totals.unchanged;
          break;
      }
      // Unchanged and skipped files count towards the batch too, so the limits bound files
      // visited, not files written.
      ++files_in_batch;
      std::error_code ec;
      auto size = std::filesystem::file_size(paths.root / name, ec);
      if (!ec) bytes_in_batch += static_cast<std::size_t>(size);
      next_batch();
    }
    writer.commit();
  } catch (...) {
    writer.rollback();
    throw;
  }
  return totals;
}

}  // namespace grepai
