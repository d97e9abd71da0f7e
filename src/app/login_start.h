// What launch at login starts, so that a start at login comes up as the run that turned it on:
// the launcher that started this run when there is one (scripts/start, which also starts the
// local fake backend), else this executable with the backend address it was given.
#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include "platform/autostart/autostart.h"

namespace pellaro {

/// Reads an environment variable: its value, or nullptr when unset.
using EnvReader = std::function<const char*(const char* name)>;

/// The autostart entry for `self` (the running executable). PELLARO_LAUNCHER, when set, names
/// the launcher to start instead; it must be an absolute path of an executable file, else this
/// throws shell::Error. Otherwise a VITE_API_BASE_URL of this run is passed on.
platform::autostart::Entry login_start_entry(const std::string& identifier, const std::string& name,
                                             const std::filesystem::path& self, const EnvReader& env);

}  // namespace pellaro
