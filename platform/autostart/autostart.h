// Launch at login. On Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop,
// that runs the program with no extra arguments (through `env` when it needs variables set);
// its presence is the state.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace platform::autostart {

class Autostart {
 public:
  virtual ~Autostart() = default;
  /// Throws shell::Error.
  virtual void enable() = 0;
  virtual void disable() = 0;
  virtual bool is_enabled() const = 0;
};

struct Entry {
  std::string identifier;         // the application's identifier: the entry's file name
  std::string name;               // shown by session managers
  std::filesystem::path program;  // absolute path of the executable
  /// NAME=VALUE pairs the program is started with (through `env`); empty: none.
  std::vector<std::string> environment;
};

/// The desktop entry's text. The program and every variable are quoted in Exec, with the
/// characters the Desktop Entry format reserves escaped; one that cannot be written there (a
/// line break or another control character) throws shell::Error.
std::string desktop_entry_text(const Entry& entry);
/// One argument of Exec (quoted and escaped).
std::string exec_value(const std::filesystem::path& program);

/// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
std::filesystem::path autostart_dir();
std::unique_ptr<Autostart> make_xdg_autostart(Entry entry, std::filesystem::path dir);

}  // namespace platform::autostart
