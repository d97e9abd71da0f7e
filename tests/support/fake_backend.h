// The local fake backend (tools/fake-backend) as a child process for tests: started on a
// free loopback port, scripted and inspected through its control endpoints, stopped when
// the object goes away (and after an idle time by itself, should a test crash).
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/json.h"

namespace pellaro::testing {

struct FakeBackendOptions {
  /// The checkout holding tools/fake-backend and node_modules; empty: this source tree.
  std::filesystem::path source_dir;
  int idle_exit_seconds = 60;
  // Only catches a server that never starts: tsx compiles the server first, which took more
  // than 30 s with two test runs starting at once on a loaded machine.
  std::chrono::milliseconds start_timeout = std::chrono::seconds(120);
};

/// A plain HTTP answer of the control client.
struct FakeHttpResponse {
  int status = 0;
  std::string body;
};

/// A child process that serves on a loopback port and prints "<marker><port>" once
/// ready. Runs in its own process group, which `stop` (and the destructor) ends.
class ChildServer {
 public:
  /// Throws std::runtime_error when it does not start within `timeout`.
  ChildServer(const std::vector<std::string>& argv, const std::string& marker, std::chrono::milliseconds timeout);
  ~ChildServer();
  ChildServer(const ChildServer&) = delete;
  ChildServer& operator=(const ChildServer&) = delete;
  std::uint16_t port() const { return port_; }
  void stop();

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  std::uint16_t port_ = 0;
};

class FakeBackend {
 public:
  /// Starts the server and waits for its "listening" line; throws std::runtime_error when
  /// it cannot be started.
  explicit FakeBackend(FakeBackendOptions options = {});
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const { return server_->port(); }
  /// "http://127.0.0.1:<port>".
  std::string base_url() const;

  /// Queues scripted answers for a route (see the route module for the step format).
  void script(const std::string& route, const shell::json& steps);
  /// Every request the server has seen, in order.
  shell::json log();
  /// The logged requests of one route.
  shell::json log_of(const std::string& route);
  /// How many responses of `route` are still open (their connection not yet closed).
  int open_responses(const std::string& route);
  /// Forgets scripts, state and log.
  void reset();

  /// A blocking HTTP/1.1 request to the server (Connection: close).
  FakeHttpResponse request(const std::string& method, const std::string& path, const std::string& body = "");

  /// Stops the server now (also done by the destructor).
  void stop() { server_->stop(); }

 private:
  std::unique_ptr<ChildServer> server_;
};

/// A blocking one-shot HTTP/1.1 request to 127.0.0.1:`port`, for test servers.
FakeHttpResponse loopback_http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                       const std::string& body = "",
                                       const std::string& content_type = "application/json");

}  // namespace pellaro::testing
