// Command bodies of this module, called from the command table.
#pragma once
#include <chrono>

#include "common/command_types.h"

namespace pellaro {
boost::asio::awaitable<shell::json> chat_stream_response_command(shell::App& app, shell::Invoke call);
/// Ends the answer streamed under `requestId` (its connection closes, its call fails);
/// an answer already over, or one that has not started yet, is fine too.
boost::asio::awaitable<shell::json> chat_stream_cancel_command(shell::App& app, shell::Invoke call);

/// How long an answer stream may send nothing before it fails with a read error (60 s;
/// tests shorten it).
void set_answer_idle_timeout(std::chrono::milliseconds timeout);
}  // namespace pellaro
