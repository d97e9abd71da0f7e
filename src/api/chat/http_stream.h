// A streaming HTTP POST over plain TCP or TLS: send a whole body, get the response head
// (after any interim responses), then read the response body chunk by chunk as it arrives.
// Connections are made by the backend module (backend/connection.h).
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/chat/request.h"

namespace pellaro::chat {

/// The request could not be sent or no response head arrived. `what()` is for diagnostics
/// only; callers show their own text.
struct HttpConnectError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
/// Reading the response body failed (also when it was cut short).
struct HttpReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Lets another thread end a running exchange: it shuts the socket down, which wakes the
/// pending read or write of the exchange with a failure. Safe from any thread, before,
/// during or after the exchange.
class StreamCancel {
 public:
  StreamCancel() = default;
  StreamCancel(const StreamCancel&) = delete;
  StreamCancel& operator=(const StreamCancel&) = delete;
  ~StreamCancel();
  void cancel();
  bool cancelled() const;
  /// By the connection: once its socket is connected, and before that socket closes.
  void attach(int fd);
  void detach();

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool cancelled_ = false;
};

/// How long a request may wait for the next byte (the response head, then each part of
/// the body) before it fails; zero waits for ever.
struct StreamLimits {
  std::chrono::milliseconds idle{0};
};

class HttpStreamingResponse {
 public:
  struct Impl;
  explicit HttpStreamingResponse(std::unique_ptr<Impl> impl);
  ~HttpStreamingResponse();
  HttpStreamingResponse(const HttpStreamingResponse&) = delete;
  HttpStreamingResponse& operator=(const HttpStreamingResponse&) = delete;

  unsigned status() const;
  /// The next body bytes as they arrived; nullopt once the body is complete.
  /// Throws HttpReadError.
  boost::asio::awaitable<std::optional<std::string>> next_chunk();

 private:
  std::unique_ptr<Impl> impl_;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// The connection's I/O and its expiry timer complete on this strand. The runtime runs
/// several threads, and a stream is not safe to share between them.
using HttpStrand = boost::asio::strand<boost::asio::io_context::executor_type>;

/// Connects, sends the POST and waits for the response head. `cancel` (optional) ends the
/// exchange from elsewhere; `limits.idle` bounds every wait for the peer after the
/// connection (a time-out fails like a broken connection). Throws HttpConnectError.
/// The caller runs on `strand` (co_spawn there), and so do its reads and the response's
/// destruction: otherwise the stream's expiry could fire on one thread while a read
/// completes on another. Throws std::logic_error when called elsewhere.
boost::asio::awaitable<std::unique_ptr<HttpStreamingResponse>> http_post_streaming(
    HttpStrand strand, const HttpUrl& url, const HttpHeaders& headers, std::string body,
    std::shared_ptr<StreamCancel> cancel = nullptr, StreamLimits limits = {});

}  // namespace pellaro::chat
