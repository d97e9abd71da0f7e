// The one way this program connects to the assistant backend, shared by the answer stream
// and the transcription session: TCP to the resolved host (without TLS only to loopback
// addresses) and, for TLS, a client context that verifies the peer against the system
// store (plus CA files that tests add), SNI for host names and a host-name check. There is
// no way to turn verification off.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace pellaro::backend {

using TcpStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<TcpStream>;

/// Also trust the CA certificates in this PEM file, on top of the system store (for tests
/// that run a TLS server with their own CA). Applies to contexts made afterwards.
void add_trusted_ca_file(const std::string& pem_path);
/// Stops trusting a file added above (a test's CA outlives neither the test nor its file).
void remove_trusted_ca_file(const std::string& pem_path);

/// A fresh TLS client context: system CA paths, the added CA files, peer verification on.
/// Throws boost::system::system_error when an added CA file cannot be loaded.
std::shared_ptr<boost::asio::ssl::context> make_client_context();

/// When the whole set-up (resolving, TCP, TLS) must be done; nullopt: no time limit.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

/// Resolves `host` and connects to one of its loopback addresses. With a deadline, the
/// stream's expiry is left armed at it, so a protocol handshake that follows is bounded by
/// the same deadline; call `expires_never()` once set up. Throws boost::system::system_error
/// (boost::beast::error::timeout when the deadline passes).
boost::asio::awaitable<void> connect(TcpStream& stream, const std::string& host, const std::string& port,
                                     Deadline deadline = std::nullopt);

/// Resolves and connects to any address of `host`, then sets up verification for `host`
/// and runs the TLS handshake. Same deadline and error rules.
boost::asio::awaitable<void> connect(TlsStream& stream, const std::string& host, const std::string& port,
                                     Deadline deadline = std::nullopt);

}  // namespace pellaro::backend
