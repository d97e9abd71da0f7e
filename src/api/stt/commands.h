// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
boost::asio::awaitable<shell::json> stt_stream_start_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stt_stream_send_frame_command(shell::App& app, shell::Invoke call);
/// The same without a task while no start or end holds the session slot (false: run the task).
bool stt_stream_send_frame_now(shell::App& app, const shell::Invoke& call, shell::json& result);
boost::asio::awaitable<shell::json> stt_stream_end_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stt_stream_cancel_command(shell::App& app, shell::Invoke call);
}  // namespace pellaro
