#include "window/dashboard.h"
#include "window/main_window.h"

namespace pellaro {
void setup_main_window(shell::App&) {}
void create_dashboard_window(shell::App&) {}
}  // namespace pellaro
