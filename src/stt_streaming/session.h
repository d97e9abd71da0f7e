// One live transcription session with the backend: a writer task alone sends on the
// WebSocket, a reader task alone receives. The handle is the command sender to the writer.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "shell/app.h"

namespace pellaro {

/// 16 kHz mono signed 16-bit little-endian PCM, as bytes or as base64 text of such bytes.
struct AudioFrame {
  std::variant<std::vector<std::uint8_t>, std::string> data;  // Pcm bytes | Base64 text
};

/// A command queued to a session's writer.
struct WsCommand {
  enum class Kind { frame, end, cancel } kind;
  AudioFrame frame;  // for Kind::frame
};

/// Waits of the session; the real values by default, shorter ones in tests.
struct SessionTimeouts {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds start_acknowledged{2000};
  std::chrono::milliseconds audio_ready{750};
  std::chrono::milliseconds stream_terminal{15000};
};

class SessionQueue;  // the writer's bounded command queue (512 slots)

class SttStreamSession {
 public:
  explicit SttStreamSession(std::shared_ptr<SessionQueue> queue) : queue_(std::move(queue)) {}
  /// Tries to queue a frame without waiting; false (frame discarded) when full or closed.
  bool try_send_frame(AudioFrame frame);
  /// Queues End (waiting for room); a writer that has ended is ignored. Consumes the handle.
  boost::asio::awaitable<void> end();
  /// The same with Cancel.
  boost::asio::awaitable<void> cancel();

 private:
  std::shared_ptr<SessionQueue> queue_;
};

/// Opens the WebSocket, sends the start message and starts both tasks. Throws
/// shell::Error with the user-facing text on failure.
boost::asio::awaitable<std::unique_ptr<SttStreamSession>> start_stream_session(
    shell::App& app, std::string access_token, std::string session_id, std::string capture_mode,
    SessionTimeouts timeouts = {});

}  // namespace pellaro
