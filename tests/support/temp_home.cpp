/*
 * Creates a unique folder under /tmp, points HOME and the XDG variables into it, and deletes it
 * with the object. The variables are process-wide, so two of these should not be alive at once.
 */
#include "tests/support/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pellaro::testing {

TempHome::TempHome() {
  // mkdtemp writes the unique name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/pellaro-test-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  for (const char* sub : {"home", "config", "data", "cache", "run"}) std::filesystem::create_directories(root_ / sub);
  std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root_ / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
}

TempHome::~TempHome() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace pellaro::testing
