/*
 * Runs test servers as child processes and talks to them over blocking loopback HTTP. ChildServer
 * forks a command, reads its port from the marker line on its stdout, and later ends its whole
 * process group. FakeBackend starts the backend script that way and turns each control call into a
 * request on a new connection. Its constructor returns only once the port is known, so requests
 * can follow at once. Logs are not cached: each query fetches the server's current state.
 */
#include "tests/support/fake_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace pellaro::testing {

namespace {

// Each chunk is a hex size line, the data and a line break. In "4\r\nWiki\r\n0\r\n\r\n" the size
// line ends at 1, the data starts at 3 and the next chunk at 1 + 2 + 4 + 2 = 9, where size 0 ends
// the loop. A body cut short yields what had arrived.
std::string decode_chunked(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) break;
    out += body.substr(eol + 2, size);
    pos = eol + 2 + size + 2;
  }
  return out;
}

}  // namespace

FakeHttpResponse loopback_http_request(std::uint16_t port, const std::string& method, const std::string& path,
                                       const std::string& body, const std::string& content_type) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to 127.0.0.1:" + std::to_string(port) + " failed");
  }
  // "Connection: close" is essential: the receive loop below takes the server's closing of the
  // connection as the end of the answer.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\nContent-Type: " + content_type +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may accept only part of the request, so `off` tracks the rest. MSG_NOSIGNAL turns a
  // closed peer into an error return instead of a SIGPIPE that would end the test process.
  for (size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("send failed");
    }
    off += static_cast<size_t>(n);
  }
  std::string raw;
  char buf[8192];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  FakeHttpResponse response;
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) throw std::runtime_error("bad HTTP response");
  // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the status is at 9 to
  // 11.
  response.status = std::stoi(raw.substr(9, 3));
  std::string head = raw.substr(0, head_end);
  response.body = raw.substr(head_end + 4);
  // Header names are case-insensitive; the body was split off before and keeps its case.
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") != std::string::npos) response.body = decode_chunked(response.body);
  return response;
}

ChildServer::ChildServer(const std::vector<std::string>& argv, const std::string& marker,
                         std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::runtime_error("child server: no command");
  int out[2];
  // Close-on-exec keeps both ends out of other programs started meanwhile. The copy that dup2 puts
  // on the child's stdout does not inherit the flag and survives execv.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("child server: pipe failed");
  // The argument array is built before the fork, leaving the child only system calls to make.
  // execv does not search PATH, so argv[0] must be a path.
  std::vector<const char*> args;
  for (const auto& a : argv) args.push_back(a.c_str());
  args.push_back(nullptr);
  pid_t parent = ::getpid();
  // Parent and child both set the process group, so it exists whichever runs first and stop() can
  // signal it.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("child server: fork failed");
  if (pid_ == 0) {
    // Own process group, so stopping also reaches what the command starts; gone with us.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(1);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(args[0], const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
  ::close(out[1]);
  // With the parent's write end closed, read reports end of file once no process holds the child's
  // stdout, so an early exit ends the wait before the timeout.
  stdout_fd_ = out[0];

  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Output is collected across reads and the port parsed only once its line is complete: "87"
  // followed by "87\n" gives 8787, not 87. The deadline is fixed, so a chatty command cannot
  // extend it.
  while (port_ == 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    size_t at = text.find(marker);
    size_t eol = at == std::string::npos ? std::string::npos : text.find('\n', at);
    if (eol != std::string::npos) port_ = static_cast<std::uint16_t>(std::stoi(text.substr(at + marker.size())));
  }
  if (port_ == 0) {
    // The destructor does not run when a constructor throws, so the child and the pipe are
    // released here.
    stop();
    throw std::runtime_error(argv[0] + " did not start; its output: " + text);
  }
}

ChildServer::~ChildServer() { stop(); }

// Can be called repeatedly, since pid and descriptor are set to -1 once released.
void ChildServer::stop() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // waitpid returns 0 while the child runs. It is polled every 10 ms for up to 5 s, then the
    // group is killed and the child reaped.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
    stdout_fd_ = -1;
  }
}

FakeBackend::FakeBackend(FakeBackendOptions options) {
  if (options.source_dir.empty()) options.source_dir = PELLARO_SOURCE_DIR;
  auto tsx = options.source_dir / "node_modules/.bin/tsx";
  auto server = options.source_dir / "tools/fake-backend/server.ts";
  if (!std::filesystem::exists(tsx)) throw std::runtime_error("fake backend: " + tsx.string() + " not found (npm ci)");
  // Port 0 lets the system choose a free port, which the marker line then reports.
  server_ =
      std::make_unique<ChildServer>(std::vector<std::string>{tsx.string(), server.string(), "--port", "0",
                                                             "--idle-exit", std::to_string(options.idle_exit_seconds)},
                                    "fake-backend listening on ", options.start_timeout);
}

std::string FakeBackend::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

FakeHttpResponse FakeBackend::request(const std::string& method, const std::string& path, const std::string& body) {
  return loopback_http_request(port(), method, path, body);
}

void FakeBackend::script(const std::string& route, const shell::json& steps) {
  auto response = request("POST", "/__control/script", shell::json{{"route", route}, {"steps", steps}}.dump());
  if (response.status != 200) throw std::runtime_error("fake backend: script failed: " + response.body);
}

shell::json FakeBackend::log() { return shell::json::parse(request("GET", "/__control/log").body); }

shell::json FakeBackend::log_of(const std::string& route) {
  shell::json out = shell::json::array();
  for (auto& entry : log())
    if (entry.value("route", "") == route) out.push_back(entry);
  return out;
}

int FakeBackend::open_responses(const std::string& route) {
  return shell::json::parse(request("GET", "/__control/open").body).value(route, 0);
}

void FakeBackend::reset() { request("POST", "/__control/reset"); }

}  // namespace pellaro::testing
