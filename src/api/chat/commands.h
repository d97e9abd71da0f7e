// Command bodies of this module, called from the command table.
#pragma once
#include "common/command_types.h"

namespace pellaro {
boost::asio::awaitable<shell::json> chat_stream_response_command(shell::App& app, shell::Invoke call);
}  // namespace pellaro
