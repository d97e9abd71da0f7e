// Placeholders until the window module lands.
#include "window/dashboard.h"
#include "window/main_window.h"

namespace pellaro {
// Returns normally, so a caller goes on without any placement; move_window and set_window_height
// throw instead.
void setup_main_window(shell::App&) {}
void move_window(shell::App&, const std::string&, std::int32_t) { throw shell::Error("move_window is not available yet"); }
void set_window_height(shell::App&, const std::string&, std::uint32_t) {
  throw shell::Error("set_window_height is not available yet");
}
// Null instead of a throw, unlike the two functions below: a caller must test it before use.
std::shared_ptr<shell::Window> create_dashboard_window(shell::App&) { return nullptr; }
void show_dashboard_window(shell::App&) { throw shell::Error("the dashboard is not available yet"); }
void toggle_dashboard(shell::App&) { throw shell::Error("the dashboard is not available yet"); }
}  // namespace pellaro
