/*
 * Adapts window commands to the window functions: each body reads what it needs from the call,
 * runs at most one function and answers null, and an exception from that function is left to the
 * caller.
 */
#include "window/commands.h"

#include "window/dashboard.h"
#include "window/main_window.h"

namespace pellaro {

shell::json open_dashboard_command(shell::App& app, const shell::Invoke&) {
  show_dashboard_window(app);
  return nullptr;
}

shell::json toggle_dashboard_command(shell::App& app, const shell::Invoke&) {
  toggle_dashboard(app);
  return nullptr;
}

shell::json first_screen_shown_command(shell::App& app, const shell::Invoke& call) {
  // Only the bar's first screen holds the dashboard back; every window reports its own.
  if (call.window_label() == "main") bar_first_screen_shown(app);
  return nullptr;
}

shell::json move_window_command(shell::App& app, const shell::Invoke& call) {
  auto direction = shell::arg<std::string>(call, "direction");
  // Signed: -10 with "right" moves 10 to the left.
  auto step = shell::arg<std::int32_t>(call, "step");
  move_window(app, direction, step);
  return nullptr;
}

shell::json set_window_height_command(shell::App& app, const shell::Invoke& call) {
  auto height = shell::arg<std::uint32_t>(call, "height");
  // The label comes from the call, so a window resizes itself.
  set_window_height(app, call.window_label(), height);
  return nullptr;
}

}  // namespace pellaro
