// Command bodies of this module, called from the command table.
#pragma once
#include "lib/command_types.h"

namespace pellaro {
boost::asio::awaitable<shell::json> start_screen_capture_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> capture_selected_area_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> capture_to_base64_command(shell::App& app, shell::Invoke call);
shell::json close_overlay_window_command(shell::App& app, const shell::Invoke& call);
/// The background of a selection page: null while a compositing manager runs (the overlay is
/// transparent), else the base64 JPEG of that monitor's photograph (null when there is none).
boost::asio::awaitable<shell::json> capture_overlay_background_command(shell::App& app, shell::Invoke call);
}  // namespace pellaro
