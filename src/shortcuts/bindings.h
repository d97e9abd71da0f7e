// The bindings that the web user interface sends with `update_shortcuts`.
#pragma once
#include <map>
#include <string>

#include "shell/json.h"

namespace pellaro {

struct ShortcutBinding {
  std::string action;  // as stored by the page; the shell goes by the map key instead
  std::string key;     // "ctrl+shift+d"; for "move_window" only the modifiers ("ctrl")
  bool enabled = true;
};

struct ShortcutsConfig {
  std::map<std::string, ShortcutBinding> bindings;  // action name -> binding
};

/// Objects need every field (others are ignored); arrays give the fields in order. Throws
/// with the reader's reason ("missing field `key`", "invalid type: ..., expected struct
/// ShortcutBinding", ...).
void from_json(const shell::json& j, ShortcutBinding& binding);
void from_json(const shell::json& j, ShortcutsConfig& config);

}  // namespace pellaro
