// A streaming HTTP POST over plain TCP or TLS: send a whole body, get the response head,
// then read the response body chunk by chunk as it arrives. TLS always verifies the peer
// against the system CA store, with SNI and a host-name check.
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

/// Also trust the CA certificates in this PEM file, on top of the system store (for tests
/// that run a TLS server with their own CA). There is no way to turn verification off.
void add_trusted_ca_file(const std::string& pem_path);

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
