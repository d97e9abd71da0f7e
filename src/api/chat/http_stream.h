// A streaming HTTP POST over plain TCP or TLS: send a whole body, get the response head
// (after any interim responses), then read the response body chunk by chunk as it arrives.
// Connections are made by the backend module (backend/connection.h).
#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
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

/// Connects, sends the POST and waits for the response head. No time-out is set.
/// Throws HttpConnectError.
boost::asio::awaitable<std::unique_ptr<HttpStreamingResponse>> http_post_streaming(
    boost::asio::any_io_executor executor, const HttpUrl& url, const HttpHeaders& headers, std::string body);

}  // namespace pellaro::chat
