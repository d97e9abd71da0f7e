// Ask-mode audio frames: stt_stream_send_frame through App::dispatch of a headless
// application into a live session with the fake backend over loopback, against a bare
// Beast WebSocket client sending the same messages to the same server. Figures: frames
// per second end to end (first frame sent until the backend's stream_closed arrives) and
// the CPU this process spends per second of 16 kHz audio carried (the backend is a child
// process and is not counted on either side).
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <cstdlib>
#include <string>

#include "bench/modules/measure.h"
#include "shell/main_thread.h"
#include "stt_streaming/wire.h"
#include "tests/support/fake_backend.h"
#include "tests/support/test_app.h"

namespace {

using shell::json;
namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr int kFrames = 20000;  // 32 ms each: 640 s of audio per run
constexpr double kFrameSeconds = 0.032;
constexpr int kInFlight = 16;  // page calls awaiting their answer at once
constexpr int kReps = 3;
constexpr const char* kToken = "bench-token";

/// 32 ms of 16 kHz mono PCM (a 440 Hz tone) as the base64 text the page sends.
std::string frame_base64() {
  std::vector<float> tone(512);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440 * i / 16000.0));
  return pellaro::base64_encode(pellaro::resample_to_16khz_i16_le(tone, 16000));
}

struct Run {
  double wall = 0, cpu = 0;
  std::size_t received = 0;  // frames the backend logged
};

std::size_t frames_logged(pellaro::testing::FakeBackend& backend) {
  std::size_t n = 0;
  for (const auto& entry : backend.log_of("stt-stream"))
    for (const auto& ev : entry.value("events", json::array()))
      if (ev.value("kind", "") == "text" && ev.value("type", "") == "frame") ++n;
  return n;
}

bool closed_event(pellaro::testing::TestApp& t) { return !t.window("main")->events("stream_closed").empty(); }

Run through_shell(pellaro::testing::TestApp& t, pellaro::testing::FakeBackend& backend, const std::string& pcm,
                  int rep) {
  backend.reset();
  t.window("main")->clear_deliveries();
  auto started =
      t.call("stt_stream_start",
             {{"accessToken", kToken}, {"sessionId", "bench-" + std::to_string(rep)}, {"captureMode", "ask"}});
  if (!started.ok) {
    std::fprintf(stderr, "stt_stream_start failed: %s\n", started.value.dump().c_str());
    std::exit(1);
  }
  // The session sends frames once the backend said audio_stream_ready.
  shell::MainThread::pump_until([&] { return !t.window("main")->events("audio_stream_ready").empty(); });

  Run r;
  auto answered = std::make_shared<std::atomic<int>>(0);
  double w0 = bench::wall_seconds(), c0 = bench::process_cpu_seconds();
  int sent = 0;
  while (sent < kFrames) {
    while (sent < kFrames && sent - answered->load() < kInFlight) {
      t.app().dispatch("stt_stream_send_frame", {{"pcmBase64", pcm}}, "main",
                       [answered](bool, const json&) { answered->fetch_add(1); });
      ++sent;
    }
    shell::MainThread::pump_until([&] { return sent - answered->load() < kInFlight; });
  }
  shell::MainThread::pump_until([&] { return answered->load() == kFrames; });
  if (!t.call("stt_stream_end").ok) std::exit(1);
  shell::MainThread::pump_until([&] { return closed_event(t); }, std::chrono::seconds(60));
  r.wall = bench::wall_seconds() - w0;
  r.cpu = bench::process_cpu_seconds() - c0;
  r.received = frames_logged(backend);
  return r;
}

/// The same conversation by hand: handshake, start, wait for ready, the frame messages
/// back to back, end, read until stream_closed.
Run through_bare_client(pellaro::testing::FakeBackend& backend, const std::string& pcm, int rep) {
  backend.reset();
  const std::string session_id = "bench-bare-" + std::to_string(rep);
  auto ep = pellaro::parse_ws_endpoint(pellaro::derive_stt_ws_url(backend.base_url()));
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve(ep.host, ep.port));
  ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::request_type& request) {
    request.set(beast::http::field::authorization, std::string("Bearer ") + kToken);
  }));
  ws.handshake(ep.host_header, ep.target);
  ws.text(true);
  ws.auto_fragment(false);
  beast::flat_buffer buffer;
  auto read_until = [&](const std::string& type) {
    for (;;) {
      buffer.clear();
      ws.read(buffer);
      auto message = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (message.is_object() && message.value("type", "") == type) return;
    }
  };
  ws.write(asio::buffer(pellaro::encode_start_message(session_id, "ask")));
  read_until("audio_stream_ready");

  Run r;
  double w0 = bench::wall_seconds(), c0 = bench::process_cpu_seconds();
  const std::string message = pellaro::encode_audio_frame_message(session_id, pellaro::AudioFrame{pcm});
  for (int i = 0; i < kFrames; ++i) ws.write(asio::buffer(message));
  ws.write(asio::buffer(pellaro::encode_end_message(session_id)));
  read_until("stream_closed");
  r.wall = bench::wall_seconds() - w0;
  r.cpu = bench::process_cpu_seconds() - c0;
  beast::error_code ec;
  ws.close(beast::websocket::close_code::normal, ec);
  r.received = frames_logged(backend);
  return r;
}

}  // namespace

int main() {
  std::unique_ptr<pellaro::testing::FakeBackend> backend;
  try {
    backend = std::make_unique<pellaro::testing::FakeBackend>(pellaro::testing::FakeBackendOptions{PELLARO_SOURCE_DIR});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot start the fake backend: %s\n", e.what());
    return 1;
  }
  ::setenv("VITE_API_BASE_URL", backend->base_url().c_str(), 1);
  auto hooks = pellaro::SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  hooks.init_global_shortcuts = [](shell::App&) {};
  pellaro::testing::TestApp t(hooks);
  const std::string pcm = frame_base64();

  std::vector<double> shell_fps, shell_cpu, bare_fps, bare_cpu;
  std::size_t shell_lost = 0, bare_lost = 0;
  // Alternating runs after one warm-up pair.
  for (int i = 0; i <= kReps; ++i) {
    Run s = through_shell(t, *backend, pcm, i);
    Run b = through_bare_client(*backend, pcm, i);
    if (i == 0) continue;
    shell_fps.push_back(static_cast<double>(s.received) / s.wall);
    bare_fps.push_back(static_cast<double>(b.received) / b.wall);
    // CPU per second of audio the backend actually got.
    shell_cpu.push_back(s.cpu * 1e3 / (static_cast<double>(s.received) * kFrameSeconds));
    bare_cpu.push_back(b.cpu * 1e3 / (static_cast<double>(b.received) * kFrameSeconds));
    shell_lost += kFrames - s.received;
    bare_lost += kFrames - b.received;
  }
  std::printf("[stt] %d frames of %zu base64 chars per run; frames not received: shell %zu, bare %zu (over %d runs)\n",
              kFrames, pcm.size(), shell_lost, bare_lost, kReps);
  std::string method = std::to_string(kFrames) +
                       " frames of 32 ms to tools/fake-backend /stt/stream on loopback; shell = " +
                       "stt_stream_send_frame via App::dispatch (headless, " + std::to_string(kInFlight) +
                       " calls in flight) then stt_stream_end; bare = one sync Beast client writing the same frame "
                       "message; until stream_closed; median of " +
                       std::to_string(kReps) + " alternating runs";
  bench::report("stt frames, throughput", method, "stt_stream_send_frame -> session -> fake", bench::median(shell_fps),
                "bare Beast client -> fake", bench::median(bare_fps), "frames/s");
  bench::report("stt frames, CPU of this process per second of 16 kHz audio", method,
                "stt_stream_send_frame -> session -> fake", bench::median(shell_cpu), "bare Beast client -> fake",
                bench::median(bare_cpu), "CPU ms/audio s");
  return 0;
}
