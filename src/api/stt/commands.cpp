#include "api/stt/commands.h"

namespace pellaro {

boost::asio::awaitable<shell::json> stt_stream_start_command(shell::App&, shell::Invoke) {
  throw shell::Error("stt_stream_start is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stt_stream_send_frame_command(shell::App&, shell::Invoke) {
  throw shell::Error("stt_stream_send_frame is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stt_stream_end_command(shell::App&, shell::Invoke) {
  throw shell::Error("stt_stream_end is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stt_stream_cancel_command(shell::App&, shell::Invoke) {
  throw shell::Error("stt_stream_cancel is not available yet");
  co_return nullptr;
}

}  // namespace pellaro
