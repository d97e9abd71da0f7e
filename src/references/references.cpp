/*
 * Keeps reference documents as plain files and reports on or repairs the folder that holds them.
 * Callers first obtain the folder from ensure_references_dir and pass it to the other functions,
 * which keep nothing in memory between calls. File contents go through read_file and write_file,
 * which both rely on open_regular to refuse anything but a regular file. Those helpers return
 * error codes, and the public functions turn them into shell::Error with a prefix naming the
 * operation. Document access does not follow a symbolic link in the last path component; the
 * search tool's config does.
 */
#include "references/references.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "shell/app.h"
#include "shell/error.h"
#include "shell/private_files.h"
#include "shell/utf8.h"

namespace pellaro::references {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

[[noreturn]] void fail(const std::string& prefix, const std::string& detail) {
  throw shell::Error(prefix + ": " + detail);
}

// A file descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // A negative descriptor means nothing to close: either the open failed or write_file has already
  // closed it.
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads the whole file behind `fd`; returns errno on failure, 0 on success.
int read_all(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// write may accept fewer bytes than offered, so the loop drops the accepted part and offers the
// rest. Returns errno on failure, 0 on success; empty data succeeds without a call.
int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Error code (next to errno values) for a path that is there but is no regular file.
constexpr int kNotRegularFile = -1;

// Opens without waiting (a FIFO or device planted in the folder must not block the main
// thread) and keeps only regular files. Returns the descriptor, or -1 with `error` set
// (ENOENT when missing, kNotRegularFile for anything but a regular file).
int open_regular(const fs::path& path, int flags, bool follow_links, int& error) {
  // O_NOFOLLOW covers only the last component; links in parent directories are still followed.
  flags |= O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), flags, 0600);  // the user's documents: nobody else reads them
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking writer with ENXIO.
    error = errno == ENXIO ? kNotRegularFile : errno;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is saved before the shared close below, which could overwrite it.
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = kNotRegularFile;
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

std::string error_text(int code) { return code == kNotRegularFile ? "not a regular file" : errno_text(code); }

// Reads a whole regular file, optionally refusing a symbolic link as the last component.
// Returns an error code (ENOENT when missing), 0 on success.
int read_file(const fs::path& path, std::string& out, bool follow_links) {
  int error = 0;
  Fd fd(open_regular(path, O_RDONLY, follow_links, error));
  if (fd.fd < 0) return error;
  return read_all(fd.fd, out);
}

// Creates or truncates a regular file. A special file is refused before anything is
// truncated: O_TRUNC does nothing to one, and it is checked right after opening.
int write_file(const fs::path& path, std::string_view content, bool follow_links) {
  int error = 0;
  Fd fd(open_regular(path, O_WRONLY | O_CREAT, follow_links, error));
  if (fd.fd < 0) return error;
  // Truncation waits until open_regular has confirmed the file type. From here the old content is
  // gone, so a later error can leave only part of the new text.
  if (::ftruncate(fd.fd, 0) != 0) return errno;
  if (int rc = write_all(fd.fd, content)) return rc;
  // Closed by hand because close can report a delayed write error that the destructor would drop.
  // Setting the descriptor to -1 keeps the destructor from closing it a second time.
  int rc = ::close(fd.fd);
  fd.fd = -1;
  return rc == 0 ? 0 : errno;
}

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

bool text_less(const std::string& a, const std::string& b) {
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  return a < b;
}

}  // namespace

fs::path app_data_dir(const shell::App& app) {
  try {
    return app.app_data_dir();
  } catch (const std::exception& e) {
    fail("Failed to get app data directory", e.what());
  }
}

// Works in order: the private parent directory, then the move of an old "corpus" folder, then
// creation and permissions of "references". The move is tried only while "references" is absent,
// so an existing folder is never replaced.
fs::path ensure_references_dir(const fs::path& app_data) {
  try {
    shell::ensure_private_dir(app_data);
  } catch (const std::exception& e) {
    fail("Failed to create references directory", e.what());
  }
  fs::path refs = app_data / "references";
  std::error_code ec;
  // Looks at the entry itself, so even a dangling link called "references" counts as present and
  // prevents the move.
  auto refs_status = fs::symlink_status(refs, ec);
  if (!fs::exists(refs_status)) {
    fs::path legacy = app_data / "corpus";
    auto legacy_status = fs::symlink_status(legacy, ec);
    if (fs::exists(legacy_status)) {
      fs::rename(legacy, refs, ec);
      if (ec) fail("Failed to migrate legacy reference directory", ec.message());
      return refs;
    }
  }
  // The probes above can leave a not-found code in ec, which is normal on first use.
  ec.clear();
  fs::create_directories(refs, ec);
  // Covers a path that exists but is no directory. The last !ec is read after is_directory has
  // run, so an error from that call is kept rather than replaced by file_exists.
  if (!ec && !fs::is_directory(refs, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
  if (ec) fail("Failed to create references directory", ec.message());
  struct stat st {};
  // lstat leaves a linked folder's target alone. The mask 07777 includes the setuid, setgid and
  // sticky bits, so both 0755 and 02700 are reset to 0700.
  if (::lstat(refs.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700)
    ::chmod(refs.c_str(), 0700);
  return refs;
}

void check_document_id(std::string_view id) {
  // ".." is refused anywhere, so "a..b" fails too. A NUL would end the path early in the system
  // calls: "a\0b.md" would open "a".
  if (id.empty() || id.find('/') != std::string_view::npos || id.find('\\') != std::string_view::npos ||
      id.find("..") != std::string_view::npos || id.find('\0') != std::string_view::npos)
    throw shell::Error("Invalid reference document id");
}

std::string document_file_name(std::string_view id, std::string_view raw_format) {
  check_document_id(id);
  return std::string(id) + "." + (raw_format == "markdown" ? "md" : "txt");
}

std::optional<std::string> read_document(const fs::path& dir, std::string_view id, std::string_view raw_format) {
  fs::path path = dir / document_file_name(id, raw_format);
  std::string text;
  int rc = read_file(path, text, false);
  // Only a missing file gives nullopt. A symbolic link fails to open with a different code and is
  // reported as an error.
  if (rc == ENOENT) return std::nullopt;
  if (rc) fail("Failed to read reference file", error_text(rc));
  if (!shell::is_valid_utf8(text)) fail("Failed to read reference file", kNotUtf8);
  return text;
}

void write_document(const fs::path& dir, std::string_view id, std::string_view content, std::string_view raw_format) {
  fs::path path = dir / document_file_name(id, raw_format);
  if (int rc = write_file(path, content, false)) fail("Failed to write reference file", error_text(rc));
}

// Tries both extensions because the caller gives no format. A missing file is skipped, so removing
// an unknown id succeeds, while any other failure stops before the next extension.
void remove_document(const fs::path& dir, std::string_view id) {
  check_document_id(id);
  for (const char* ext : {"md", "txt"}) {
    fs::path path = dir / (std::string(id) + "." + ext);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      fail("Failed to remove reference file", errno_text(errno));
    }
    // unlink removes a planted symbolic link itself, never what it points to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("Failed to remove reference file", errno_text(errno));
  }
}

// Reads every listed file fully into memory, because duplicates are found by comparing bytes.
// Files and groups are then sorted by name, so the result does not depend on directory order.
Snapshot take_snapshot(const fs::path& dir) {
  struct Content {
    std::string name;
    std::uint64_t size;
    std::string bytes;
  };
  Snapshot snapshot;
  std::vector<Content> contents;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) fail("Failed to read references directory", ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) fail("Failed to read references entry", ec.message());
    const fs::directory_entry& entry = *it;
    auto status = entry.symlink_status(ec);
    if (ec) fail("Failed to inspect references entry type", ec.message());
    if (!fs::is_regular_file(status)) continue;  // subfolders such as ".grepai", symbolic links
    std::string name = entry.path().filename().native();
    // Names end up in JSON, which needs UTF-8.
    if (!shell::is_valid_utf8(name)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) fail("Failed to read references entry metadata", errno_text(errno));
    MaterializedFile file;
    file.file_name = name;
    file.extension = file_extension(name);
    file.size_bytes = static_cast<std::uint64_t>(st.st_size);
    // A negative second count would wrap to a huge unsigned value, so the time stays unset. 12 s
    // and 345678901 ns give 12000 + 345 = 12345.
    if (st.st_mtim.tv_sec >= 0)
      file.modified_at = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    std::string bytes;
    // A file that disappears after being listed makes the whole snapshot fail.
    if (int rc = read_file(entry.path(), bytes, false)) fail("Failed to read reference file content", error_text(rc));
    contents.push_back({name, file.size_bytes, std::move(bytes)});
    snapshot.files.push_back(std::move(file));
  }
  // A failed increment can end the loop with ec set, bypassing the check inside it.
  if (ec) fail("Failed to read references entry", ec.message());

  std::stable_sort(
      snapshot.files.begin(), snapshot.files.end(),
      [](const MaterializedFile& a, const MaterializedFile& b) { return text_less(a.file_name, b.file_name); });

  // Indexes `contents`, which stays in directory order. With three identical files, the first
  // marks the other two as taken, giving one group of three and no extra pair.
  std::vector<bool> taken(contents.size(), false);
  std::vector<std::pair<std::string, DuplicateFileGroup>> groups;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (taken[i]) continue;
    DuplicateFileGroup group{{contents[i].name}, contents[i].size};
    for (std::size_t j = i + 1; j < contents.size(); ++j) {
      // Compares the lengths actually read, since size_bytes was taken earlier and the file may
      // have changed in between. Two empty files also match.
      if (taken[j] || contents[j].bytes.size() != contents[i].bytes.size()) continue;
      if (contents[j].bytes != contents[i].bytes) continue;
      taken[j] = true;
      group.file_names.push_back(contents[j].name);
    }
    if (group.file_names.size() < 2) continue;
    std::stable_sort(group.file_names.begin(), group.file_names.end(), text_less);
    // The joined names, such as "a.md,b.txt", serve only to order the groups and are then dropped.
    std::string key;
    for (const auto& n : group.file_names) key += (key.empty() ? "" : ",") + n;
    groups.emplace_back(std::move(key), std::move(group));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return text_less(a.first, b.first); });
  for (auto& g : groups) snapshot.duplicate_file_groups.push_back(std::move(g.second));
  return snapshot;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// output. An unset time is written as null rather than left out.
shell::ordered_json to_json(const Snapshot& snapshot) {
  shell::ordered_json files = shell::ordered_json::array();
  for (const auto& f : snapshot.files) {
    shell::ordered_json j;
    j["fileName"] = f.file_name;
    j["extension"] = f.extension;
    j["sizeBytes"] = f.size_bytes;
    j["modifiedAt"] = f.modified_at ? shell::ordered_json(*f.modified_at) : shell::ordered_json(nullptr);
    files.push_back(std::move(j));
  }
  shell::ordered_json groups = shell::ordered_json::array();
  for (const auto& g : snapshot.duplicate_file_groups) {
    shell::ordered_json j;
    j["fileNames"] = g.file_names;
    j["sizeBytes"] = g.size_bytes;
    groups.push_back(std::move(j));
  }
  shell::ordered_json out;
  out["files"] = std::move(files);
  out["duplicateFileGroups"] = std::move(groups);
  return out;
}

// Removes the generated files first, then rewrites the config without its time line. Absent items
// are skipped, so a folder without an index gives an empty list. A failure throws, but earlier
// removals stay done.
std::vector<std::string> repair_index(const fs::path& dir) {
  fs::path index_dir = dir / ".grepai";
  std::vector<std::string> repaired;
  std::error_code ec;
  for (const char* name : {"index.gob", "symbols.gob", "index.gob.lock"}) {
    fs::path path = index_dir / name;
    // Checks the entry itself, so a dangling link is found too, and remove then deletes the link
    // rather than its target.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    fs::remove(path, ec);
    if (ec)
      throw shell::Error(std::string("Failed to remove generated reference index file ") + name + ": " + ec.message());
    repaired.push_back(name);
  }
  fs::path config = index_dir / "config.yaml";
  if (!fs::exists(fs::symlink_status(config, ec))) return repaired;

  std::string text;
  if (int rc = read_file(config, text, true)) fail("Failed to read grepai config for index repair", error_text(rc));
  if (!shell::is_valid_utf8(text)) fail("Failed to read grepai config for index repair", kNotUtf8);

  std::string kept;
  // `first` is needed because an empty opening line leaves `kept` empty: testing kept.empty()
  // would lose the line break in "\na".
  bool removed = false, first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    // Strips "\r" only before a line break, so a rewritten config has its "\r\n" endings turned
    // into "\n".
    if (nl != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl == std::string::npos ? text.size() : nl + 1;
    // Leading whitespace is ignored, so an indented key matches as well. "a: 1\n  last_index_time:
    // x\nb: 2" becomes "a: 1\nb: 2".
    if (shell::trim_unicode_whitespace_start(line).starts_with("last_index_time:")) {
      removed = true;
      continue;
    }
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  // Only a removed time line is a repair; line ends or trailing blanks alone are left as the tool wrote them.
  if (!removed) return repaired;
  // Lines were joined without a final break, so one is added here. A config holding only the time
  // line becomes a single "\n".
  if (int rc = write_file(config, kept + "\n", true))
    fail("Failed to clear grepai last index timestamp", error_text(rc));
  repaired.push_back("config.last_index_time");
  return repaired;
}

// "a.tar.gz" gives "gz", while ".env" and "a." both give "".
std::string file_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "";
  return std::string(name.substr(dot + 1));
}

}  // namespace pellaro::references
