/*
 * Resolves a program name to a path that can be executed, taking the first match in search order.
 */
#include "shell/find_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace shell {

std::optional<std::string> find_program(const std::string& program) {
  auto executable = [](const std::string& path) {
    struct stat st {};
    // Folders can carry the execute bit too, hence the regular-file test.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  };
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return executable(program) ? std::optional(program) : std::nullopt;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "/a:/b" the start goes 0, 3, 6 and stops past the length 5; an empty PATH gives one empty
  // piece, which is skipped.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + program;
      if (executable(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace shell
