#include "api/chat/commands.h"

namespace pellaro {

boost::asio::awaitable<shell::json> chat_stream_response_command(shell::App&, shell::Invoke) {
  throw shell::Error("chat_stream_response is not available yet");
  co_return nullptr;
}

}  // namespace pellaro
