/*
 * Adapts the page's commands to the functions in shortcuts: each body reads its named arguments
 * from the call, if it has any, and turns the result into JSON. There is no error handling here,
 * so an exception from reading an argument or from the work itself passes on to the caller.
 */
#include "shortcuts/commands.h"

#include "shortcuts/actions.h"
#include "shortcuts/bindings.h"
#include "shortcuts/registry.h"

namespace pellaro {

shell::json update_shortcuts_command(shell::App& app, const shell::Invoke& call) {
  shortcuts::update_shortcuts(app, shell::arg<ShortcutsConfig>(call, "config"));
  // Null stands for success without a result; failures leave as exceptions.
  return nullptr;
}

shell::json get_registered_shortcuts_command(shell::App& app, const shell::Invoke&) {
  // Starts as an object so that an empty set is returned as {} and not as null.
  shell::json out = shell::json::object();
  for (const auto& [action, key] : shortcuts::registered_shortcuts(app)) out[action] = key;
  return out;
}

shell::json check_shortcuts_registered_command(shell::App& app, const shell::Invoke&) {
  return shortcuts::any_shortcut_registered(app);
}

shell::json validate_shortcut_key_command(shell::App&, const shell::Invoke& call) {
  return shortcuts::validate_shortcut_key(shell::arg<std::string>(call, "key"));
}

shell::json set_always_on_top_command(shell::App& app, const shell::Invoke& call) {
  shortcuts::set_always_on_top(app, shell::arg<bool>(call, "enabled"));
  return nullptr;
}

shell::json set_app_icon_visibility_command(shell::App& app, const shell::Invoke& call) {
  shortcuts::set_app_icon_visibility(app, shell::arg<bool>(call, "visible"));
  return nullptr;
}

}  // namespace pellaro
