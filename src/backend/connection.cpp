// The only unit of this module that compiles TLS.
#include "backend/connection.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <mutex>
#include <vector>

#include "backend/address.h"

namespace pellaro::backend {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using boost::system::system_error;

namespace {

// Guards the list returned by extra_ca_files(); adding, removing and reading entries all take this
// lock first.
std::mutex g_ca_mutex;
// The list is a function-local static, built on first use, so a call made during static
// initialisation elsewhere still finds it ready. The reference escapes the lock, so callers must
// hold g_ca_mutex for as long as they use it.
std::vector<std::string>& extra_ca_files() {
  static std::vector<std::string> files;
  return files;
}

// Takes the oldest entry of the calling thread's OpenSSL error queue, so it must run on the same
// thread right after the call that failed.
[[noreturn]] void throw_ssl_error() {
  throw system_error(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
}

// Made outside any coroutine body: g++ 12 can get the captures of a lambda made in a
// coroutine frame wrong.
std::shared_ptr<asio::steady_timer> arm_resolve_deadline(std::shared_ptr<tcp::resolver> resolver,
                                                         std::shared_ptr<bool> expired,
                                                         std::chrono::steady_clock::time_point deadline) {
  auto timer = std::make_shared<asio::steady_timer>(resolver->get_executor(), deadline);
  // The handler owns shares of the resolver and the flag, because it may still be queued when the
  // waiting coroutine has already finished.
  timer->async_wait([resolver, expired](error_code ec) {
    // A cancelled wait arrives here with an error code and must leave both the flag and the
    // resolver alone.
    if (ec) return;
    *expired = true;
    resolver->cancel();
  });
  return timer;
}

// The resolver is not a stream and has no expiry of its own; a timer bounds it instead.
asio::awaitable<tcp::resolver::results_type> resolve(asio::any_io_executor executor, const std::string& host,
                                                     const std::string& port, Deadline deadline) {
  auto resolver = std::make_shared<tcp::resolver>(executor);
  auto expired = std::make_shared<bool>(false);
  std::shared_ptr<asio::steady_timer> timer;
  if (deadline) timer = arm_resolve_deadline(resolver, expired, *deadline);
  error_code ec;
  tcp::resolver::results_type results;
  // The failure is kept in `ec` instead of leaving at once, so that the timer is cancelled on
  // success and on failure alike.
  try {
    results = co_await resolver->async_resolve(host, port, asio::use_awaitable);
  } catch (const system_error& e) {
    ec = e.code();
  }
  if (timer) timer->cancel();
  // Checked before `ec`: a lookup cut off by the timer ends with a plain cancellation error, and
  // callers are promised a timeout.
  if (*expired) throw system_error(boost::beast::error::timeout);
  if (ec) throw system_error(ec);
  co_return results;
}

asio::awaitable<void> connect_tcp(TcpStream& stream, const std::string& host, const std::string& port,
                                  Deadline deadline, bool loopback_only) {
  auto results = co_await resolve(stream.get_executor(), host, port, deadline);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : results) {
    if (loopback_only && !is_loopback_host(entry.endpoint().address().to_string())) continue;
    endpoints.push_back(entry.endpoint());
  }
  if (endpoints.empty()) throw system_error(make_error_code(boost::system::errc::address_not_available));
  // The deadline is a point in time, not a duration: with 10 seconds allowed and 4 spent on the
  // lookup, 6 remain for connecting.
  if (deadline) stream.expires_at(*deadline);
  co_await stream.async_connect(endpoints, asio::use_awaitable);
}

// Peer verification for `host`: OpenSSL checks the certificate's DNS name, or its IP
// address for an address literal. SNI carries host names only (never addresses).
void secure(SSL* ssl, const std::string& host) {
  // The error code overload does not throw; a parse failure simply means that `host` is a name.
  error_code not_literal;
  asio::ip::make_address(host, not_literal);
  const bool literal = !not_literal;
  ::SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  // Borrowed from `ssl`, which keeps ownership, so it must not be freed here.
  X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
  if (literal) {
    if (!::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())) throw_ssl_error();
  } else {
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (!::X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size())) throw_ssl_error();
    if (!::SSL_set_tlsext_host_name(ssl, host.c_str())) throw_ssl_error();
  }
}

}  // namespace

void add_trusted_ca_file(const std::string& pem_path) {
  std::lock_guard lock(g_ca_mutex);
  extra_ca_files().push_back(pem_path);
}

void remove_trusted_ca_file(const std::string& pem_path) {
  std::lock_guard lock(g_ca_mutex);
  // Removes every entry equal to the path, so one call undoes repeated adds; an unknown path
  // changes nothing.
  std::erase(extra_ca_files(), pem_path);
}

std::shared_ptr<ssl::context> make_client_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ignored;  // a machine without a system store still works with added CAs
  context->set_default_verify_paths(ignored);
  {
    // Held while the files load, so the list cannot change under the loop; a file that fails to
    // load throws and the guard releases the lock.
    std::lock_guard lock(g_ca_mutex);
    for (const auto& file : extra_ca_files()) context->load_verify_file(file);
  }
  context->set_verify_mode(ssl::verify_peer);
  return context;
}

asio::awaitable<void> connect(TcpStream& stream, const std::string& host, const std::string& port, Deadline deadline) {
  co_await connect_tcp(stream, host, port, deadline, true);
}

asio::awaitable<void> connect(TlsStream& stream, const std::string& host, const std::string& port, Deadline deadline) {
  co_await connect_tcp(boost::beast::get_lowest_layer(stream), host, port, deadline, false);
  // Must come between connecting and the handshake: the server name travels in the first handshake
  // message, and the certificate is checked against the expected host during the handshake.
  secure(stream.native_handle(), host);
  co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
}

}  // namespace pellaro::backend
