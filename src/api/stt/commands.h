// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
boost::asio::awaitable<shell::json> stt_stream_start_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stt_stream_send_frame_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stt_stream_end_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stt_stream_cancel_command(shell::App& app, shell::Invoke call);
}  // namespace pellaro
