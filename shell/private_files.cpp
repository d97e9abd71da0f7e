#include "shell/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace shell {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const fs::path& dir, const std::string& why) {
  throw std::runtime_error("cannot make " + dir.string() + " private: " + why);
}

// Applies `mode` to what `path` names when it is a folder or a regular file; a symbolic
// link (or anything else) is left alone. O_NOFOLLOW keeps a link swapped in between the
// look and the change from redirecting the change.
bool restrict_entry(const fs::path& path) {
  int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
    mode_t mode = S_ISDIR(st.st_mode) ? 0700 : (st.st_mode & 0700) | 0600;
    // fchmod does not take an O_PATH descriptor; its /proc name does, and names the same file.
    if ((st.st_mode & 07777) != mode) ok = ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

void ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) refuse(dir, std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) refuse(dir, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) refuse(dir, "not a folder");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) refuse(dir, std::strerror(errno));
}

int make_tree_private(const fs::path& dir) {
  ensure_private_dir(dir);
  int failures = 0;
  std::error_code ec;
  // The iterator does not enter linked folders (no follow_directory_symlink).
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec))
    if (!restrict_entry(it->path())) ++failures;
  return ec ? failures + 1 : failures;
}

}  // namespace shell
