// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
shell::json open_dashboard_command(shell::App& app, const shell::Invoke& call);
shell::json toggle_dashboard_command(shell::App& app, const shell::Invoke& call);
shell::json first_screen_shown_command(shell::App& app, const shell::Invoke& call);
shell::json move_window_command(shell::App& app, const shell::Invoke& call);
shell::json set_window_height_command(shell::App& app, const shell::Invoke& call);
}  // namespace pellaro
