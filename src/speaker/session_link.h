// The transcription session as the capture uses it: frames of 16 kHz PCM queued without
// waiting, then end or cancel. The real starter opens a backend session; tests record.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app.h"

namespace pellaro {

class SegmentSession {
 public:
  virtual ~SegmentSession() = default;
  /// False when the frame was dropped (queue full or closed).
  virtual bool try_send_frame(std::vector<std::uint8_t> pcm16k) = 0;
  /// Queues a frame, waiting for room; false when it was dropped (the session has ended).
  virtual boost::asio::awaitable<bool> send_frame(std::vector<std::uint8_t> pcm16k) {
    co_return try_send_frame(std::move(pcm16k));
  }
  virtual boost::asio::awaitable<void> end() = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

/// Throws with the start failure's user-facing text.
using SessionStarter = std::function<boost::asio::awaitable<std::unique_ptr<SegmentSession>>(
    shell::App& app, std::string access_token, std::string session_id, std::string capture_mode)>;

/// Sessions with the backend's transcription service.
SessionStarter transcription_session_starter();

}  // namespace pellaro
