/*
 * Keeps the hot-key service and the stored map of action names to key texts in step, and routes
 * key events through that map. An update parses all bindings, stops running moves, releases the
 * old keys, registers the new ones and stores those that succeeded. On a key event the handler
 * looks for the action whose stored key parses to the same shortcut, then starts or stops a move
 * or performs the action. The service must be installed before an update, while the queries need
 * only the map. A poisoned lock is reported and then used as usual.
 */
#include "shortcuts/registry.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "shell/error.h"
#include "shell/log.h"
#include "shortcuts/actions.h"
#include "shortcuts/state.h"

namespace pellaro::shortcuts {

namespace hk = platform::hotkeys;

namespace {

// Joins parse_bindings, which builds the action names, to handle_global_shortcut, which cuts the
// direction off again.
constexpr std::string_view kMovePrefix = "move_window_";

struct Pending {
  std::string action;
  std::string key;
  hk::Shortcut shortcut;
};

std::string trim(const std::string& s) {
  const char* blanks = " \t\n\r\f\v";
  auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  // For " ctrl " the first kept index is 1 and the last is 4, so 4 - 1 + 1 = 4 characters remain:
  // "ctrl".
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

hk::HotkeyService& service_of(shell::App& app) {
  auto& service = app.state<RegisteredShortcuts>().service;
  if (!service) throw shell::Error("the global-shortcut service is not installed");
  return *service;
}

// Turns the enabled bindings into a flat list without touching the service. The first key that
// does not parse throws, so the caller gets a complete list or none.
std::vector<Pending> parse_bindings(const ShortcutsConfig& config) {
  std::vector<Pending> list;
  for (const auto& [name, binding] : config.bindings) {
    if (!binding.enabled || binding.key.empty()) continue;
    if (name == "move_window") {
      std::string modifiers = trim(binding.key);
      if (modifiers.empty()) continue;
      // One binding becomes four entries: "ctrl" gives "move_window_up" with "ctrl+up", and so on
      // for the other arrows.
      for (const char* direction : {"up", "down", "left", "right"}) {
        std::string key = modifiers + "+" + direction;
        try {
          list.push_back({std::string(kMovePrefix) + direction, key, hk::parse_shortcut(key)});
        } catch (const hk::HotkeyError& e) {
          std::string text = "Invalid shortcut '" + key + "' for move_window: " + e.what();
          shell::eprintln(text);
          throw shell::Error(text);
        }
      }
      continue;
    }
    try {
      list.push_back({name, binding.key, hk::parse_shortcut(binding.key)});
    } catch (const hk::HotkeyError& e) {
      std::string text = "Invalid shortcut '" + binding.key + "' for action '" + name + "': " + e.what();
      shell::eprintln(text);
      throw shell::Error(text);
    }
  }
  return list;
}

// Releases the keys but leaves the map as it is; update_shortcuts replaces it afterwards. A key
// that fails to unregister is printed and the loop goes on, so one failure does not keep the
// others bound.
void unregister_all(shell::App& app, hk::HotkeyService& service) {
  auto lock = app.state<RegisteredShortcuts>().shortcuts.lock();
  if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in unregister_all_shortcuts, recovering...");
  for (const auto& [action, key] : *lock) {
    std::optional<hk::Shortcut> shortcut;
    try {
      shortcut = hk::parse_shortcut(key);
    } catch (const hk::HotkeyError&) {
      continue;
    }
    try {
      service.unregister_shortcut(*shortcut);
      shell::eprintln("Unregistered shortcut: " + action + " -> " + key);
    } catch (const std::exception& e) {
      shell::eprintln("Failed to unregister shortcut " + key + ": " + e.what());
    }
  }
}

}  // namespace

void update_shortcuts(shell::App& app, const ShortcutsConfig& config) {
  shell::eprintln("Updating shortcuts with " + std::to_string(config.bindings.size()) + " bindings");
  auto& service = service_of(app);
  // Parsing comes before anything is released, so a mistyped key throws while the old shortcuts
  // still work.
  std::vector<Pending> list = parse_bindings(config);

  // A held move has to end here: once the map is replaced, the release of its old key may match no
  // action, and the repeat would run on.
  stop_all_moves(app);
  unregister_all(app, service);

  std::map<std::string, std::string> registered;
  std::vector<std::tuple<std::string, std::string, std::string>> failures;
  for (const auto& item : list) {
    try {
      service.register_shortcut(item.shortcut);
      shell::eprintln("Registered shortcut: " + item.action + " -> " + item.key);
      // Only successes are recorded, so the queries and the handler never see a binding that the
      // service refused.
      registered[item.action] = item.key;
    } catch (const std::exception& e) {
      shell::eprintln("Failed to register " + item.action + " shortcut: " + e.what());
      failures.emplace_back(item.action, item.key, e.what());
    }
  }

  {
    auto lock = app.state<RegisteredShortcuts>().shortcuts.lock();
    if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in update_shortcuts, recovering...");
    *lock = std::move(registered);
  }

  // The map is already stored at this point, so the shortcuts that did register work even though
  // the call ends in an exception.
  if (failures.empty()) return;
  if (app.get_window("main")) {
    shell::json payload = shell::json::array();
    // Each entry is an array of three strings: action, key and reason.
    for (const auto& [action, key, error] : failures) payload.push_back({action, key, error});
    app.emit("shortcut-registration-error", payload);
  }
  std::string text = "Some shortcuts could not be registered: ";
  for (std::size_t i = 0; i < failures.size(); ++i) {
    const auto& [action, key, error] = failures[i];
    if (i) text += "; ";
    text += action + " (" + key + ") - " + error;
  }
  throw shell::Error(text);
}

std::map<std::string, std::string> registered_shortcuts(shell::App& app) {
  auto lock = app.state<RegisteredShortcuts>().shortcuts.lock();
  if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in get_registered_shortcuts, recovering...");
  // Returns a copy made under the lock, so the caller can read it without holding anything.
  return *lock;
}

bool any_shortcut_registered(shell::App& app) {
  auto lock = app.state<RegisteredShortcuts>().shortcuts.lock();
  if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in check_shortcuts_registered, recovering...");
  return !lock->empty();
}

bool validate_shortcut_key(const std::string& key) {
  try {
    hk::parse_shortcut(key);
    return true;
  } catch (const hk::HotkeyError& e) {
    shell::eprintln("Invalid shortcut '" + key + "': " + e.what());
    return false;
  }
}

void handle_global_shortcut(shell::App& app, const hk::Shortcut& shortcut, hk::KeyState state, std::uint32_t time) {
  // The name is copied out and the lock dropped before the action runs, so the action may itself
  // use code that takes this lock.
  std::optional<std::string> action;
  {
    auto lock = app.state<RegisteredShortcuts>().shortcuts.lock();
    if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in handler, recovering...");
    for (const auto& [name, key] : *lock) {
      try {
        // Parsed shortcuts are compared, not texts, so the spelling of the key does not matter. If
        // two actions share a shortcut, the first name in map order wins.
        if (hk::parse_shortcut(key) == shortcut) {
          action = name;
          break;
        }
      } catch (const hk::HotkeyError&) {
      }
    }
  }
  if (!action) return;
  bool is_move = action->size() >= kMovePrefix.size() && action->starts_with(kMovePrefix);
  // "move_window_left" loses its 12-character prefix and leaves "left".
  std::string direction = is_move ? action->substr(kMovePrefix.size()) : "";
  if (state == hk::KeyState::pressed) {
    // The press is the user's latest input: the focus an action asks for carries its time.
    app.backend().note_user_time(time);
    if (is_move) {
      start_move_window(app, direction);
    } else {
      shell::eprintln("Shortcut triggered: " + *action);
      handle_shortcut_action(app, *action);
    }
  } else if (is_move) {
    // Releases matter only to moves; other actions have already run on the press.
    stop_move_window(app, direction);
  }
}

}  // namespace pellaro::shortcuts
