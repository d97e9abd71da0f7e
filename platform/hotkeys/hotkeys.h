// System-wide key combinations. A shortcut is written as modifier and key names joined by
// "+" ("ctrl+shift+d", "cmd+backslash"); `parse_shortcut` turns that text into modifiers
// and one key. A `HotkeyService` registers shortcuts with the desktop and reports every
// press and release of a registered one to its handler, on the main thread.
//
// The real service grabs the keys on the X server (linux/); the fake in fake/ scripts
// presses, releases and registration failures for tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::hotkeys {

/// Modifier bits of a shortcut. "cmd" and "super" both name `super` (the Super key, Mod4 on X11).
enum Modifier : std::uint8_t { shift = 1, ctrl = 2, alt = 4, super = 8 };

struct Shortcut {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::string key;             // canonical key name: "d", "7", "f5", "up", "backslash", ...
  bool operator==(const Shortcut&) const = default;
  /// Canonical text ("ctrl+alt+shift+super+key"), for messages.
  std::string text() const;
};

/// A failure of the service; `what()` is the reason shown after "...: ".
struct HotkeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Parses a key text. Names are case-insensitive and never trimmed; exactly one key is
/// required (a text of modifiers only does not parse). Throws HotkeyError.
Shortcut parse_shortcut(std::string_view text);

enum class KeyState { pressed, released };
/// `time`: the display server's time of the key event (X11: the server's milliseconds), which
/// a focus request made for the key needs; 0 where unknown.
using Handler = std::function<void(const Shortcut& shortcut, KeyState state, std::uint32_t time)>;

class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  /// The callback for every press and release of a registered shortcut (main thread).
  virtual void set_handler(Handler handler) = 0;
  /// Throws HotkeyError: already registered here, taken by another program, no such key.
  virtual void register_shortcut(const Shortcut& shortcut) = 0;
  /// Throws HotkeyError when the shortcut is not registered.
  virtual void unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
};

/// The X11 service on `display_name` ("" = $DISPLAY), on its own connection, served by the
/// GLib main loop of the calling (main) thread through a source named `source_name` (for
/// debuggers and profilers). Throws HotkeyError when the display cannot be opened.
std::shared_ptr<HotkeyService> make_x11_hotkeys(const std::string& display_name = "",
                                                const std::string& source_name = "hotkeys");

}  // namespace platform::hotkeys
