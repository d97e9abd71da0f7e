// From Enter in the bar to the answer request leaving the shell: a keydown handler in a real
// web view calls `chat_stream_response` with the arguments the bar's stream client sends,
// and a loopback server stamps the moment the whole HTTP request has arrived. The baseline
// is the same keydown handler posting the same body with the page's own fetch to the same
// server. Rounds alternate between the two ways; medians with quartiles.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands.h"
#include "bench_common.h"

namespace {

constexpr int kRounds = 40;  // after three warm-up rounds

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

/// Accepts one connection at a time, reads one request (head and Content-Length body),
/// stamps its arrival and answers with a stream that ends the answer at once.
class StampingServer {
 public:
  StampingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("loopback server");
      std::exit(1);
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StampingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }

  /// The arrival time (epoch ms) of the next request, waited for up to 10 s with the main
  /// loop running (the shell sends from it); 0 on timeout.
  double next_arrival() {
    auto ready = [&] {
      std::lock_guard lock(mutex_);
      return !arrivals_.empty();
    };
    if (!shell::MainThread::pump_until(ready, std::chrono::seconds(10))) return 0;
    std::lock_guard lock(mutex_);
    double t = arrivals_.front();
    arrivals_.erase(arrivals_.begin());
    return t;
  }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string in;
      char buf[16384];
      std::size_t need = std::string::npos;
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        auto head_end = in.find("\r\n\r\n");
        if (need == std::string::npos && head_end != std::string::npos) {
          std::size_t body = 0;
          for (auto at = in.find("\r\n"); at < head_end; at = in.find("\r\n", at + 2)) {
            std::string line = in.substr(at + 2, in.find("\r\n", at + 2) - at - 2);
            for (auto& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (line.rfind("content-length:", 0) == 0) body = std::stoul(line.substr(15));
          }
          need = head_end + 4 + body;
        }
      }
      double arrived = epoch_ms();
      if (in.rfind("OPTIONS", 0) == 0) {  // not expected (the baseline posts text/plain)
        std::fprintf(stderr, "unexpected preflight\n");
      }
      const std::string body = "{\"type\":\"answer_done\",\"sessionId\":\"s\"}\n";
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nAccess-Control-Allow-Origin: *\r\n"
          "Connection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body;
      [[maybe_unused]] auto written = ::write(c, reply.data(), reply.size());
      ::close(c);
      std::lock_guard lock(mutex_);
      arrivals_.push_back(arrived);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<double> arrivals_;
};

/// The bar's input, and the two ways of sending its question from the Enter keydown.
const char* kScript = R"(
  const input = document.createElement('input');
  input.value = 'What did they say about pricing in the last call?';
  document.body.appendChild(input);
  const history = JSON.stringify([
    {role: 'user', content: 'Summarise the call so far.'},
    {role: 'assistant', content: 'They reviewed the Q3 pipeline and asked for a demo in Zurich.'}]);
  const systemPrompt = 'You are a helpful assistant for live conversations. '.repeat(40);
  let way = 'shell', n = 0;
  window.enterBench = {stamp: 0, setWay: (w) => { way = w; }};
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    window.enterBench.stamp = performance.timeOrigin + performance.now();
    const args = {requestId: 'req-' + (++n), accessToken: 'token-1', userMessage: input.value, systemPrompt,
                  history, contextPipelineMode: 'local-fast'};
    if (way === 'shell') {
      window.__SHELL__.invoke('chat_stream_response', args).catch(() => {});
    } else {
      const {requestId, accessToken, ...body} = args;
      fetch(window.enterBenchUrl, {method: 'POST', headers: {'Content-Type': 'text/plain'},
                                   body: JSON.stringify(body)}).catch(() => {});
    }
  });
  window.enterBench.press = () => {
    input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
    return window.enterBench.stamp;
  };
)";

}  // namespace

int main() {
  StampingServer server;
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  ::setenv("VITE_API_BASE_URL", base.c_str(), 1);
  bench::BenchApp bench({}, {}, pellaro::handle_command);
  auto* view = bench.open("main");
  bench::must(pellaro::testing::run_js(
      view, std::string(kScript) + "window.enterBenchUrl = '" + base + "/chat/stream'; return 0;"));

  std::vector<double> shell_ms, fetch_ms;
  for (int round = 0; round < kRounds + 3; ++round) {
    for (int k = 0; k < 2; ++k) {
      bool through_shell = (round + k) % 2 == 0;
      bench::must(pellaro::testing::run_js(
          view, std::string("window.enterBench.setWay('") + (through_shell ? "shell" : "fetch") + "'); return 0;"));
      double pressed = bench::must(pellaro::testing::run_js(view, "return window.enterBench.press();")).get<double>();
      double arrived = server.next_arrival();
      if (arrived == 0) {
        std::fprintf(stderr, "no request reached the server (%s)\n", through_shell ? "shell" : "fetch");
        return 1;
      }
      // Let the answer finish before the next round.
      shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(30));
      if (round >= 3) (through_shell ? shell_ms : fetch_ms).push_back(arrived - pressed);
    }
  }
  bench::Spread s = bench::spread(shell_ms), f = bench::spread(fetch_ms);
  std::printf("Enter to the answer request at the backend (ms; median [q1-q3] of %d alternating rounds)\n", kRounds);
  std::printf(
      "  method:   keydown handler in the web view -> arrival of the whole HTTP request at a loopback server\n");
  std::printf("  measured: chat_stream_response through the shell    %.2f [%.2f-%.2f]\n", s.median, s.q1, s.q3);
  std::printf("  baseline: the page's own fetch of the same body     %.2f [%.2f-%.2f]\n", f.median, f.q1, f.q3);
  std::printf("  ratio:    measured / baseline                        %.2f\n", s.median / f.median);
  return 0;
}
