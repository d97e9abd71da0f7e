/*
 * Manages what surrounds the index in the workspace folder: its paths, the config file that also
 * carries the last index time, the choice of files to index, and the lock that admits one writer.
 * Config changes go through write_replacing, which swaps in a complete new file. The time is
 * stored in UTC by write_last_index_time, parsed back by read_last_index_time and turned into
 * local time only for display. WriterLock owns an open descriptor, and the lock lasts as long as
 * that descriptor does.
 */
#include "grepai/workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace grepai {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTimeKey = "last_index_time:";

// The default argument reads errno at the call, so a caller that makes another system call first
// must save the value and pass it, as try_take does around close.
std::runtime_error io_error(const std::string& what, const fs::path& path, int err = errno) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

// `ok` tells only whether the file could be opened, which lets callers tell a missing file from an
// empty one.
std::string slurp(const fs::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  std::stringstream s;
  if (ok) s << in.rdbuf();
  return s.str();
}

// The temporary file sits beside the target, so the rename stays within one folder and a reader
// finds either the old text or the new, not a half-written file.
void write_replacing(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing before the test brings out errors from buffered data, such as a full disk, while
    // the old file is still in place.
    out.flush();
    if (!out) throw io_error("cannot write", tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw io_error("cannot replace", path);
}

bool starts_time_line(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line.substr(0, std::strlen(kTimeKey)) == kTimeKey;
}

std::string default_config() {
  return "# grepai workspace: a lexical index (SQLite FTS5, BM25) of the .md and .txt files of this folder.\n"
         "version: 1\n";
}

}  // namespace

Paths::Paths(fs::path r)
    : root(std::move(r)),
      dir(root / ".grepai"),
      index(dir / "index.gob"),
      symbols(dir / "symbols.gob"),
      lock(dir / "index.gob.lock"),
      config(dir / "config.yaml") {}

bool init_workspace(const Paths& paths) {
  bool created = false;
  std::error_code ec;
  if (!fs::is_directory(paths.dir, ec)) {
    // Only the index folder: a folder that is gone stays gone.
    fs::create_directory(paths.dir, ec);
    if (ec) throw std::runtime_error("cannot create " + paths.dir.string() + ": " + ec.message());
    created = true;
  }
  // An existing config is left as it is, so user edits survive a repeated init.
  if (!fs::exists(paths.config, ec)) {
    write_replacing(paths.config, default_config());
    created = true;
  }
  return created;
}

std::optional<Clock::time_point> read_last_index_time(const Paths& paths) {
  bool ok = false;
  std::string text = slurp(paths.config, ok);
  if (!ok) return std::nullopt;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The first time line decides: if it cannot be parsed the answer is nullopt, even when a later
    // one is well formed.
    if (!starts_time_line(line)) continue;
    auto value = line.substr(line.find(':') + 1);
    std::tm tm{};
    int year, month, day, hour, minute, second, millis = 0;
    // Six fields are enough and the milliseconds are optional: "T07:08:09Z" leaves millis at 0,
    // while "T07:08:09.250Z" sets it to 250.
    if (std::sscanf(value.c_str(), " %4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &year, &month, &day, &hour, &minute, &second,
                    &millis) < 6)
      return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, matching gmtime_r on the writing side; mktime would shift
    // the result by the local offset.
    std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return Clock::from_time_t(t) + std::chrono::milliseconds(millis);
  }
  return std::nullopt;
}

void write_last_index_time(const Paths& paths, Clock::time_point when) {
  // Split into whole seconds and a rest: 1500 ms becomes second 1 and ".500".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));

  bool ok = false;
  std::string text = slurp(paths.config, ok);
  if (!ok) text = default_config();
  std::string out;
  bool replaced = false;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Drops the carriage return of a CRLF line, so the rewritten file has plain LF endings
    // throughout.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (starts_time_line(line)) {
      // The first time line is updated in place and further ones are dropped, leaving exactly one;
      // other lines keep their order.
      if (replaced) continue;
      line = std::string(kTimeKey) + " " + stamp;
      replaced = true;
    }
    out += line + "\n";
  }
  if (!replaced) out += std::string(kTimeKey) + " " + stamp + "\n";
  write_replacing(paths.config, out);
}

std::string format_status_time(Clock::time_point when) {
  // Rounds up, so the time shown is not earlier than the one recorded: 12.001 s shows as 13 s, and
  // 12.000 s stays 12.
  auto seconds = std::chrono::ceil<std::chrono::seconds>(when);
  std::time_t t = Clock::to_time_t(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

bool is_indexed_name(const std::string& name) {
  auto dot = name.rfind('.');
  // A leading dot alone does not start an extension, so ".md" is refused while "a.b.md" passes.
  // The comparison is case-sensitive: "A.MD" is not indexed.
  if (dot == std::string::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  return ext == "md" || ext == "txt";
}

bool is_markdown_name(const std::string& name) { return name.size() > 3 && name.ends_with(".md"); }

std::vector<std::string> list_indexed_files(const Paths& paths) {
  std::vector<std::string> names;
  std::error_code ec;
  // Lists the top level only. The error code covers opening the folder; a failure while advancing
  // throws from the loop.
  fs::directory_iterator it(paths.root, ec);
  if (ec) throw std::runtime_error("cannot list " + paths.root.string() + ": " + ec.message());
  for (const auto& entry : it) {
    auto name = entry.path().filename().string();
    if (!is_indexed_name(name)) continue;
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a regular file is left out here just as
    // read_file would refuse it.
    if (entry.symlink_status(type_ec).type() != fs::file_type::regular) continue;
    names.push_back(name);
  }
  // Directory order is unspecified; sorting makes scans and their reports repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
// A record lock over the whole file (fcntl, not flock): another process can ask who holds
// it (F_GETLK) without taking it, so `workspace status` never races a starting watcher.
struct flock whole_file(short type) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = 0;
  // Length 0 means up to the end of the file however far it grows, so the lock also covers the pid
  // written later.
  l.l_len = 0;
  return l;
}
}  // namespace

std::optional<WriterLock> WriterLock::try_take(const Paths& paths) {
  // No O_TRUNC: the file may belong to a running holder, whose pid must survive a failed attempt.
  // It is emptied only once the lock is held.
  int fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw io_error("cannot open", paths.lock);
  auto l = whole_file(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &l) != 0) {
    int err = errno;
    ::close(fd);
    // POSIX allows either code for a lock held by another process; that is an expected answer, and
    // other errors throw.
    if (err == EAGAIN || err == EACCES) return std::nullopt;
    throw io_error("cannot lock", paths.lock, err);
  }
  // For people looking at the folder; holders are found through the lock itself.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    int err = errno;
    ::close(fd);
    throw io_error("cannot write", paths.lock, err);
  }
  return WriterLock(fd, paths.lock);
}

// The -1 left in the source stops its destructor from closing the descriptor and so releasing the
// lock that has just moved.
WriterLock::WriterLock(WriterLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

WriterLock& WriterLock::operator=(WriterLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

WriterLock::~WriterLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Compares the locked file with whatever the path names now. A deleted lock file fails the stat,
// and a recreated one has another inode, as the open descriptor keeps the old inode from being
// reused.
bool WriterLock::still_ours() const {
  struct stat held {
  }, on_disk{};
  if (::fstat(fd_, &held) != 0 || ::stat(path_.c_str(), &on_disk) != 0) return false;
  return held.st_dev == on_disk.st_dev && held.st_ino == on_disk.st_ino;
}

// Not for a process that holds the lock itself: F_GETLK does not report the caller's own locks,
// and closing any descriptor of the file drops them.
std::optional<long> lock_holder(const Paths& paths) {
  int fd = ::open(paths.lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto l = whole_file(F_WRLCK);
  // The kernel overwrites `l` with the lock that would block this request, or sets its type to
  // F_UNLCK when none would.
  bool asked = ::fcntl(fd, F_GETLK, &l) == 0;
  ::close(fd);
  if (!asked || l.l_type == F_UNLCK) return std::nullopt;
  return static_cast<long>(l.l_pid);
}

}  // namespace grepai
