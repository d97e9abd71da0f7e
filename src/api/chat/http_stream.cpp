// The only unit of this module that compiles Beast and TLS.
#include "api/chat/http_stream.h"

#include <openssl/ssl.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <mutex>

namespace pellaro::chat {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

std::mutex g_ca_mutex;
std::vector<std::string>& extra_ca_files() {
  static std::vector<std::string> files;
  return files;
}

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

void add_trusted_ca_file(const std::string& pem_path) {
  std::lock_guard lock(g_ca_mutex);
  extra_ca_files().push_back(pem_path);
}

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
  void init() {
    parser.body_limit(boost::none);  // an answer may be long; lines are bounded by the reader
  }

  asio::awaitable<void> send_and_read_head(http::request<http::string_body>& request) {
    auto [write_ec, written] = co_await http::async_write(stream, request, kTuple);
    (void)written;
    if (write_ec) throw HttpConnectError("write: " + write_ec.message());
    auto [head_ec, read] = co_await http::async_read_header(stream, buffer, parser, kTuple);
    (void)read;
    if (head_ec) throw HttpConnectError("response head: " + head_ec.message());
    status = parser.get().result_int();
  }

  asio::awaitable<std::optional<std::string>> next_chunk() override {
    while (!parser.is_done()) {
      auto& body = parser.get().body();
      body.data = data.data();
      body.size = data.size();
      auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kTuple);
      (void)n;
      if (ec == http::error::need_buffer) ec = {};
      // A body cut short (connection reset, chunked framing or length not complete) is a
      // failure, never a clean end.
      if (ec) throw HttpReadError(ec.message());
      std::size_t got = data.size() - parser.get().body().size;
      if (got > 0) co_return std::string(data.data(), got);
    }
    co_return std::nullopt;
  }

  Stream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::array<char, 16 * 1024> data{};
};

asio::awaitable<tcp::resolver::results_type> resolve(asio::any_io_executor executor, const HttpUrl& url) {
  tcp::resolver resolver(executor);
  auto [ec, results] = co_await resolver.async_resolve(url.host, std::to_string(url.port), kTuple);
  if (ec) throw HttpConnectError("resolve: " + ec.message());
  co_return results;
}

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

asio::awaitable<std::unique_ptr<HttpStreamingResponse>> http_post_streaming(asio::any_io_executor executor,
                                                                            const HttpUrl& url,
                                                                            const HttpHeaders& headers,
                                                                            std::string body) {
  auto request = make_request(url, headers, std::move(body));
  auto endpoints = co_await resolve(executor, url);

  if (!url.tls) {
    auto conn = std::make_unique<Connection<beast::tcp_stream>>(executor);
    auto [ec, endpoint] = co_await conn->stream.async_connect(endpoints, kTuple);
    (void)endpoint;
    if (ec) throw HttpConnectError("connect: " + ec.message());
    co_await conn->send_and_read_head(request);
    co_return std::make_unique<HttpStreamingResponse>(std::move(conn));
  }

  // A fresh context per call: the system store plus any CA a test added; verification on.
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_default_verify_paths(ec);
  {
    std::lock_guard lock(g_ca_mutex);
    for (const auto& file : extra_ca_files()) {
      context->load_verify_file(file, ec);
      if (ec) throw HttpConnectError("CA file: " + ec.message());
    }
  }
  context->set_verify_mode(ssl::verify_peer);

  auto conn = std::make_unique<Connection<beast::ssl_stream<beast::tcp_stream>>>(executor, std::move(context));
  // Server name (not for address literals) and the certificate's name must match the host.
  if (!url.host_is_ip && !SSL_set_tlsext_host_name(conn->stream.native_handle(), url.host.c_str()))
    throw HttpConnectError("SNI could not be set");
  conn->stream.set_verify_callback(ssl::host_name_verification(url.host));

  auto [connect_ec, endpoint] = co_await beast::get_lowest_layer(conn->stream).async_connect(endpoints, kTuple);
  (void)endpoint;
  if (connect_ec) throw HttpConnectError("connect: " + connect_ec.message());
  auto [handshake_ec] = co_await conn->stream.async_handshake(ssl::stream_base::client, kTuple);
  if (handshake_ec) throw HttpConnectError("TLS handshake: " + handshake_ec.message());
  co_await conn->send_and_read_head(request);
  co_return std::make_unique<HttpStreamingResponse>(std::move(conn));
}

}  // namespace pellaro::chat
