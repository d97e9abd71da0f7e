// The only unit of this module that compiles Beast and TLS.
#include "api/chat/http_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "backend/connection.h"

namespace pellaro::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

void StreamCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool StreamCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// A descriptor of our own for the socket: the connection may close its one at any time
// (a time-out does), and a number it freed could name another file by the time we shut
// it down. shutdown acts on the socket, whichever descriptor names it.
void StreamCancel::attach(int fd) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd_ >= 0 && cancelled_) ::shutdown(fd_, SHUT_RDWR);
}

void StreamCancel::detach() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

StreamCancel::~StreamCancel() { detach(); }

struct HttpStreamingResponse::Impl {
  virtual ~Impl() = default;
  virtual asio::awaitable<std::optional<std::string>> next_chunk() = 0;
  unsigned status = 0;
};

namespace {

// Keeps the TLS context alive for as long as the stream made from it (a base of the
// connection, so it is destroyed after the stream).
struct ContextHolder {
  std::shared_ptr<ssl::context> context;
};

template <class Stream>
struct Connection final : HttpStreamingResponse::Impl, ContextHolder {
  explicit Connection(asio::any_io_executor executor) : stream(executor) { init(); }
  Connection(asio::any_io_executor executor, std::shared_ptr<ssl::context> ctx)
      : ContextHolder{std::move(ctx)}, stream(executor, *context) {
    init();
  }
  ~Connection() override {
    if (cancel) cancel->detach();  // before the socket closes with the stream
  }
  void init() { new_parser(); }

  /// Once connected: from here on the exchange can be cancelled, and waits are bounded.
  void connected(std::shared_ptr<StreamCancel> c, StreamLimits l) {
    limits = l;
    cancel = std::move(c);
    if (cancel) cancel->attach(beast::get_lowest_layer(stream).socket().native_handle());
  }
  void arm() {
    auto& tcp = beast::get_lowest_layer(stream);
    if (limits.idle.count() > 0)
      tcp.expires_after(limits.idle);
    else
      tcp.expires_never();
  }
  std::string idle_error() const {
    auto ms = limits.idle.count();
    return "no data from the backend for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  void new_parser() {
    parser.emplace();
    parser->body_limit(boost::none);  // an answer may be long; lines are bounded by the reader
  }

  asio::awaitable<void> send_and_read_head(http::request<http::string_body>& request) {
    arm();
    auto [write_ec, written] = co_await http::async_write(stream, request, kTuple);
    (void)written;
    if (write_ec) throw HttpConnectError("write: " + write_ec.message());
    // Interim responses (100 Continue, 103 Early Hints, ...) come before the real one;
    // each needs a fresh parser.
    for (;;) {
      arm();
      auto [head_ec, read] = co_await http::async_read_header(stream, buffer, *parser, kTuple);
      (void)read;
      if (head_ec) throw HttpConnectError("response head: " + head_ec.message());
      status = parser->get().result_int();
      if (status == 101) throw HttpConnectError("unexpected protocol switch");
      if (status >= 200 || status < 100) break;
      new_parser();
    }
  }

  asio::awaitable<std::optional<std::string>> next_chunk() override {
    while (!parser->is_done()) {
      auto& body = parser->get().body();
      body.data = data.data();
      body.size = data.size();
      arm();
      const auto armed = std::chrono::steady_clock::now();
      auto [ec, n] = co_await http::async_read_some(stream, buffer, *parser, kTuple);
      (void)n;
      if (ec == http::error::need_buffer) ec = {};
      // The expiry closes the socket; the read may then report the abort rather than the
      // time-out, so the time waited decides.
      if (ec && (ec == beast::error::timeout ||
                 (limits.idle.count() > 0 && std::chrono::steady_clock::now() - armed >= limits.idle)))
        throw HttpReadError(idle_error());
      // A body cut short (connection reset, chunked framing or length not complete) is a
      // failure, never a clean end.
      if (ec) throw HttpReadError(ec.message());
      std::size_t got = data.size() - parser->get().body().size;
      if (got > 0) co_return std::string(data.data(), got);
    }
    co_return std::nullopt;
  }

  Stream stream;
  std::shared_ptr<StreamCancel> cancel;
  StreamLimits limits;
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  std::array<char, 16 * 1024> data{};
};

http::request<http::string_body> make_request(const HttpUrl& url, const HttpHeaders& headers, std::string body) {
  http::request<http::string_body> request{http::verb::post, url.target, 11};
  request.set(http::field::host, url.host_header());
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_value(value)) throw HttpConnectError("header value not allowed: " + name);
    request.set(name, value);
  }
  request.body() = std::move(body);
  request.prepare_payload();
  return request;
}

}  // namespace

HttpStreamingResponse::HttpStreamingResponse(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpStreamingResponse::~HttpStreamingResponse() = default;
unsigned HttpStreamingResponse::status() const { return impl_->status; }
asio::awaitable<std::optional<std::string>> HttpStreamingResponse::next_chunk() { return impl_->next_chunk(); }

asio::awaitable<std::unique_ptr<HttpStreamingResponse>> http_post_streaming(HttpStrand strand, const HttpUrl& url,
                                                                            const HttpHeaders& headers,
                                                                            std::string body,
                                                                            std::shared_ptr<StreamCancel> cancel,
                                                                            StreamLimits limits) {
  if (!strand.running_in_this_thread()) throw std::logic_error("http_post_streaming: not on its strand");
  const asio::any_io_executor executor = strand;
  auto request = make_request(url, headers, std::move(body));
  const std::string port = std::to_string(url.port);

  try {
    if (!url.tls) {
      auto conn = std::make_unique<Connection<beast::tcp_stream>>(executor);
      co_await backend::connect(conn->stream, url.host, port);
      conn->connected(cancel, limits);
      co_await conn->send_and_read_head(request);
      co_return std::make_unique<HttpStreamingResponse>(std::move(conn));
    }
    auto conn = std::make_unique<Connection<backend::TlsStream>>(executor, backend::make_client_context());
    co_await backend::connect(conn->stream, url.host, port);
    conn->connected(cancel, limits);
    co_await conn->send_and_read_head(request);
    co_return std::make_unique<HttpStreamingResponse>(std::move(conn));
  } catch (const boost::system::system_error& e) {
    throw HttpConnectError("connect: " + e.code().message());
  }
}

}  // namespace pellaro::chat
