// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
shell::json update_shortcuts_command(shell::App& app, const shell::Invoke& call);
shell::json get_registered_shortcuts_command(shell::App& app, const shell::Invoke& call);
shell::json check_shortcuts_registered_command(shell::App& app, const shell::Invoke& call);
shell::json validate_shortcut_key_command(shell::App& app, const shell::Invoke& call);
shell::json set_always_on_top_command(shell::App& app, const shell::Invoke& call);
shell::json set_app_icon_visibility_command(shell::App& app, const shell::Invoke& call);
}  // namespace pellaro
