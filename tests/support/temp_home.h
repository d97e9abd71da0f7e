// HOME and XDG_* pointed at a fresh temporary folder, for tests of anything that writes there.
#pragma once
#include <filesystem>
#include <string>

namespace pellaro::testing {

/// HOME and XDG_* pointed at a fresh temporary folder for the life of the object.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::filesystem::path& path() const { return root_; }

 private:
  std::filesystem::path root_;
};

/// A file's whole content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& file);

}  // namespace pellaro::testing
