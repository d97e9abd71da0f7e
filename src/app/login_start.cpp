#include "app/login_start.h"

#include <unistd.h>

#include "shell/error.h"

namespace pellaro {

platform::autostart::Entry login_start_entry(const std::string& identifier, const std::string& name,
                                             const std::filesystem::path& self, const EnvReader& env) {
  platform::autostart::Entry entry{identifier, name, self, {}};
  if (const char* launcher = env("PELLARO_LAUNCHER"); launcher && *launcher) {
    std::filesystem::path path(launcher);
    std::error_code ec;
    if (!path.is_absolute() || !std::filesystem::is_regular_file(path, ec) || ::access(launcher, X_OK) != 0)
      throw shell::Error("PELLARO_LAUNCHER (" + path.string() +
                         ") is not an executable file, so launch at login could not start it");
    // The launcher chooses the backend itself (it starts the local fake when none is set).
    entry.program = path;
    return entry;
  }
  // Without it, a login start would fall back to the build's default address.
  if (const char* address = env("VITE_API_BASE_URL"); address && *address)
    entry.environment.push_back(std::string("VITE_API_BASE_URL=") + address);
  return entry;
}

}  // namespace pellaro
