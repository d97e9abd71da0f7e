// Ask-mode audio frames: stt_stream_send_frame through App::dispatch of a headless
// application into a live session with the fake backend over loopback, against a bare
// Beast WebSocket client sending the same messages to the same server. Figures: frames
// per second end to end (first frame sent until the backend's stream_closed arrives) and
// the CPU this process spends per second of 16 kHz audio carried (the backend is a child
// process and is not counted on either side). Answers reach the sending loop as in the
// window bridge: posted to the main thread, whose loop sleeps until something is posted.
#include <glib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/stt/state.h"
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

/// Runs the main loop, blocking between sources, until `done()`; a 50 ms timer bounds each
/// wait so that the deadline is seen. False after `timeout`.
bool run_main_until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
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
  // A page sends one frame each 32 ms and never fills the session's queue; sending flat out,
  // this loop holds back once half the queue is taken until a quarter is left (as the bare
  // client's socket holds it back), so what is measured is how fast the road carries
  // frames, not how many a full queue drops. A quarter of the queue is milliseconds of
  // the writer's work, so the 1 ms sleeps never leave it idle.
  const pellaro::SttStreamSession* session = nullptr;
  {
    auto slot = t.app().state<pellaro::SttStreamingState>().session.try_lock();
    if (slot) session = (**slot).get();
  }
  if (!session) {
    std::fprintf(stderr, "no session after stt_stream_start\n");
    std::exit(1);
  }
  auto wait_for_room = [session] {
    if (session->queued_commands() < pellaro::kSessionQueueCapacity / 2) return;
    do std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (session->queued_commands() > pellaro::kSessionQueueCapacity / 4);
  };

  Run r;
  auto answered = std::make_shared<std::atomic<int>>(0);
  bench::profile_section(true);
  double w0 = bench::wall_seconds(), c0 = bench::process_cpu_seconds();
  int sent = 0;
  while (sent < kFrames) {
    while (sent < kFrames && sent - answered->load() < kInFlight) {
      wait_for_room();
      // The bridge's reply: the answer goes back to the page through the main thread.
      t.app().dispatch("stt_stream_send_frame", {{"pcmBase64", pcm}}, "main", [answered](bool ok, json value) {
        shell::MainThread::post([answered, ok, value = std::move(value)] {
          bench::keep(ok);
          answered->fetch_add(1);
        });
      });
      ++sent;
    }
    run_main_until([&] { return sent - answered->load() < kInFlight; });
  }
  run_main_until([&] { return answered->load() == kFrames; });
  if (!t.call("stt_stream_end").ok) std::exit(1);
  run_main_until([&] { return closed_event(t); });
  r.wall = bench::wall_seconds() - w0;
  r.cpu = bench::process_cpu_seconds() - c0;
  bench::profile_section(false);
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
                       " calls in flight, answers posted to the main loop, sender held back while " +
                       std::to_string(pellaro::kSessionQueueCapacity / 2) +
                       " commands are queued) then stt_stream_end; bare = one sync Beast client writing the same frame "
                       "message; until stream_closed; median of " +
                       std::to_string(kReps) + " alternating runs";
  bench::report("stt frames, throughput", method, "stt_stream_send_frame -> session -> fake", bench::median(shell_fps),
                "bare Beast client -> fake", bench::median(bare_fps), "frames/s");
  bench::report("stt frames, CPU of this process per second of 16 kHz audio", method,
                "stt_stream_send_frame -> session -> fake", bench::median(shell_cpu), "bare Beast client -> fake",
                bench::median(bare_cpu), "CPU ms/audio s");
  return 0;
}
