#include "capture/commands.h"

namespace pellaro {

boost::asio::awaitable<shell::json> start_screen_capture_command(shell::App&, shell::Invoke) {
  throw shell::Error("start_screen_capture is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> capture_selected_area_command(shell::App&, shell::Invoke) {
  throw shell::Error("capture_selected_area is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> capture_to_base64_command(shell::App&, shell::Invoke) {
  throw shell::Error("capture_to_base64 is not available yet");
  co_return nullptr;
}

shell::json close_overlay_window_command(shell::App&, const shell::Invoke&) { throw shell::Error("close_overlay_window is not available yet"); }

}  // namespace pellaro
