#include "window/commands.h"

namespace pellaro {

shell::json open_dashboard_command(shell::App&, const shell::Invoke&) { throw shell::Error("open_dashboard is not available yet"); }

shell::json toggle_dashboard_command(shell::App&, const shell::Invoke&) { throw shell::Error("toggle_dashboard is not available yet"); }

shell::json move_window_command(shell::App&, const shell::Invoke&) { throw shell::Error("move_window is not available yet"); }

shell::json set_window_height_command(shell::App&, const shell::Invoke&) { throw shell::Error("set_window_height is not available yet"); }

}  // namespace pellaro
