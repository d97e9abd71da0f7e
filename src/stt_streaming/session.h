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

  static WsCommand make_frame(AudioFrame f) { return WsCommand{Kind::frame, std::move(f)}; }
  static WsCommand make_end() { return WsCommand{Kind::end, {}}; }
  static WsCommand make_cancel() { return WsCommand{Kind::cancel, {}}; }
};

/// Waits of the session; the real values by default, shorter ones in tests.
struct SessionTimeouts {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds start_acknowledged{2000};
  std::chrono::milliseconds audio_ready{750};
  std::chrono::milliseconds stream_terminal{15000};
  /// After the writer ends on a send or encode failure, the socket is closed this long
  /// later, so a backend that stays silent cannot keep the reader and connection alive.
  std::chrono::milliseconds failed_writer_grace{2000};
  /// How long closing the sending half waits for the backend's close reply.
  std::chrono::milliseconds close_handshake{5000};
};

/// The writer's bounded command queue (512 commands); defined in stt_streaming/queue.h.
/// Tests of code that owns sessions can build one directly and read what was queued.
class SessionQueue;
inline constexpr std::size_t kSessionQueueCapacity = 512;

class SttStreamSession {
 public:
  /// Becomes one sender of `queue`; the queue closes when its last sender is gone.
  explicit SttStreamSession(std::shared_ptr<SessionQueue> queue);
  ~SttStreamSession();  // drops the sender
  SttStreamSession(SttStreamSession&&) noexcept = default;
  SttStreamSession(const SttStreamSession&) = delete;
  SttStreamSession& operator=(const SttStreamSession&) = delete;
  SttStreamSession& operator=(SttStreamSession&&) = delete;

  /// Tries to queue a frame without waiting; false (frame discarded) when full or closed.
  /// Thread-safe; never blocks.
  bool try_send_frame(AudioFrame frame);
  /// Queues a frame, waiting for room; false (frame discarded) once the queue is closed.
  /// For audio that was held back and must not be lost, never for live capture.
  boost::asio::awaitable<bool> send_frame(AudioFrame frame);
  /// Queues End (waiting for room); a writer that has ended is ignored. Consumes the
  /// handle: the sender is dropped afterwards and later calls on it do nothing.
  boost::asio::awaitable<void> end();
  /// The same with Cancel.
  boost::asio::awaitable<void> cancel();
  /// False once end/cancel consumed the handle.
  bool has_sender() const { return queue_ != nullptr; }
  /// Commands queued and not yet taken by the writer (0 once consumed); for measurements.
  std::size_t queued_commands() const;

 private:
  boost::asio::awaitable<void> finish(WsCommand command);
  std::shared_ptr<SessionQueue> queue_;
};

/// Opens the WebSocket, sends the start message and starts both tasks. Throws
/// shell::Error with the user-facing text on failure. The backend base URL is
/// `VITE_API_BASE_URL` (read anew each call) or the built-in default.
boost::asio::awaitable<std::unique_ptr<SttStreamSession>> start_stream_session(shell::App& app,
                                                                               std::string access_token,
                                                                               std::string session_id,
                                                                               std::string capture_mode,
                                                                               SessionTimeouts timeouts = {});

}  // namespace pellaro
