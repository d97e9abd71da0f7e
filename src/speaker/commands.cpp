#include "speaker/commands.h"

namespace pellaro {

shell::json get_input_devices_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_input_devices is not available yet"); }

shell::json get_output_devices_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_output_devices is not available yet"); }

shell::json get_audio_sample_rate_command(shell::App&, const shell::Invoke&) { throw shell::Error("get_audio_sample_rate is not available yet"); }

shell::json check_system_audio_access_command(shell::App&, const shell::Invoke&) { throw shell::Error("check_system_audio_access is not available yet"); }

boost::asio::awaitable<shell::json> request_system_audio_access_command(shell::App&, shell::Invoke) {
  throw shell::Error("request_system_audio_access is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> start_system_audio_capture_command(shell::App&, shell::Invoke) {
  throw shell::Error("start_system_audio_capture is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stop_system_audio_capture_command(shell::App&, shell::Invoke) {
  throw shell::Error("stop_system_audio_capture is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> get_capture_status_command(shell::App&, shell::Invoke) {
  throw shell::Error("get_capture_status is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> update_vad_config_command(shell::App&, shell::Invoke) {
  throw shell::Error("update_vad_config is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> get_vad_config_command(shell::App&, shell::Invoke) {
  throw shell::Error("get_vad_config is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> cancel_continuous_command(shell::App&, shell::Invoke) {
  throw shell::Error("cancel_continuous is not available yet");
  co_return nullptr;
}

boost::asio::awaitable<shell::json> manual_stop_continuous_command(shell::App&, shell::Invoke) {
  throw shell::Error("manual_stop_continuous is not available yet");
  co_return nullptr;
}

}  // namespace pellaro
