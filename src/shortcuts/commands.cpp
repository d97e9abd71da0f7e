#include "shortcuts/commands.h"

namespace pellaro {

shell::json update_shortcuts_command(shell::App&, const shell::Invoke&) { throw shell::Error("update_shortcuts is not available yet"); }

shell::json get_registered_shortcuts_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_registered_shortcuts is not available yet"); }

shell::json check_shortcuts_registered_command(shell::App&, const shell::Invoke&) { throw shell::Error("check_shortcuts_registered is not available yet"); }

shell::json validate_shortcut_key_command(shell::App&, const shell::Invoke&) { throw shell::Error("validate_shortcut_key is not available yet"); }

shell::json set_always_on_top_command(shell::App&, const shell::Invoke&) { throw shell::Error("set_always_on_top is not available yet"); }

shell::json set_app_icon_visibility_command(shell::App&, const shell::Invoke&) { throw shell::Error("set_app_icon_visibility is not available yet"); }

}  // namespace pellaro
