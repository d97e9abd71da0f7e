// Command bodies of this module, called from the command table.
#pragma once
#include "lib/command_types.h"

namespace pellaro {
// Like the commands below, this takes the app by reference and the call by value: the app must
// outlive the awaited coroutine, which owns its copy of the call.
boost::asio::awaitable<shell::json> get_input_devices_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> get_output_devices_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> get_audio_sample_rate_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> check_system_audio_access_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> request_system_audio_access_command(shell::App& app, shell::Invoke call);
// Answers null once the capture is spawned, not when it ends; throws if another capture holds the
// slot.
boost::asio::awaitable<shell::json> start_system_audio_capture_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> stop_system_audio_capture_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> get_capture_status_command(shell::App& app, shell::Invoke call);
// Checks fewer rules than a start does: hop_size 0 is stored here but refused there.
boost::asio::awaitable<shell::json> update_vad_config_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> get_vad_config_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> cancel_continuous_command(shell::App& app, shell::Invoke call);
boost::asio::awaitable<shell::json> manual_stop_continuous_command(shell::App& app, shell::Invoke call);
}  // namespace pellaro
