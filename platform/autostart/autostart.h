// Launch at login. On Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop,
// that runs the program with no extra arguments; its presence is the state.
#pragma once
#include <filesystem>
#include <memory>
#include <string>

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
};

/// The desktop entry's text. The program is always quoted in Exec, with the characters the
/// Desktop Entry format reserves escaped; a path that cannot be written there (a line
/// break or another control character) throws shell::Error.
std::string desktop_entry_text(const Entry& entry);
/// Exec's value for `program` (quoted and escaped).
std::string exec_value(const std::filesystem::path& program);

/// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
std::filesystem::path autostart_dir();
/// The entry for the running executable (/proc/self/exe).
std::unique_ptr<Autostart> make_xdg_autostart(const std::string& identifier, const std::string& name);
std::unique_ptr<Autostart> make_xdg_autostart(Entry entry, std::filesystem::path dir);

}  // namespace platform::autostart
