// Shared by the session and ask-mode command tests: one fake backend per test suite, an
// assembled headless app per test, and helpers to wait for window events and wire logs.
#pragma once
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <mutex>

#include "shell/log.h"
#include "shell/main_thread.h"
#include "stt_streaming/session.h"
#include "tests/support/fake_backend.h"
#include "tests/support/test_app.h"

namespace pellaro::testing {

// Even one after another these six limits come to 3.2 s, below the 5 s that wait_events and
// wait_wire allow by default; much larger values would let those waits give up first.
inline SessionTimeouts fast_timeouts() {
  SessionTimeouts t;
  t.connect = std::chrono::milliseconds(1500);
  t.start_acknowledged = std::chrono::milliseconds(300);
  t.audio_ready = std::chrono::milliseconds(300);
  t.stream_terminal = std::chrono::milliseconds(400);
  t.failed_writer_grace = std::chrono::milliseconds(200);
  t.close_handshake = std::chrono::milliseconds(500);
  return t;
}

class SttTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeBackend(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // The backend outlives each test, so scripts and log entries left by the test before are
    // dropped first. The address and the log sink are set before the app is built, so both are in
    // place during its construction.
    fake_->reset();
    ::setenv("VITE_API_BASE_URL", fake_->base_url().c_str(), 1);
    // open() blocks the test thread while the session runs on the io context, so lines can arrive
    // from another thread; hence the lock here and in logged().
    shell::log::set_sink([this](shell::log::Level level, const std::string& line) {
      std::lock_guard lock(log_mutex_);
      log_lines_.emplace_back(level, line);
    });
    app_ = std::make_unique<TestApp>();
  }
  void TearDown() override {
    // The app goes while the sink still works, so lines logged during its shutdown reach a live
    // fixture. The sink holds `this` and has to be cleared before the fixture is deleted.
    app_.reset();
    shell::log::set_sink(nullptr);
    ::unsetenv("VITE_API_BASE_URL");
  }

  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(fake_->port()) + "/stt/stream"; }

  void script(shell::json step) { fake_->script("stt-stream", shell::json::array({std::move(step)})); }

  /// Opens a session the way an owner does; throws the opening error.
  std::unique_ptr<SttStreamSession> open(const std::string& token = "tok", const std::string& id = "s-1",
                                         SessionTimeouts t = fast_timeouts()) {
    // get() blocks until the coroutine has finished and rethrows its exception here. It does not
    // pump the main thread; wait_events does that.
    auto future = boost::asio::co_spawn(
        app_->app().runtime().io(), start_stream_session(app_->app(), token, id, "ptt", t), boost::asio::use_future);
    return future.get();
  }
  void run(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(app_->app().runtime().io(), std::move(task), boost::asio::use_future).get();
  }

  std::vector<shell::Delivery> events(const std::string& name) { return app_->window("main")->events(name); }
  /// Pumps the main thread until `name` has been delivered `count` times.
  bool wait_events(const std::string& name, std::size_t count = 1,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return shell::MainThread::pump_until([&] { return events(name).size() >= count; }, timeout);
  }
  // The condition is never true, so this pumps for the whole of `d`, which suits checks that
  // something does not happen.
  void settle(std::chrono::milliseconds d = std::chrono::milliseconds(300)) {
    shell::MainThread::pump_until([] { return false; }, d);
  }

  /// What the backend received on its connections, in order (kinds "text" etc.).
  shell::json wire(std::size_t connection = 0) {
    auto log = fake_->log_of("stt-stream");
    // A connection not made yet reads as an empty list, so this can be polled from wait_wire.
    if (connection >= log.size()) return shell::json::array();
    shell::json received = shell::json::array();
    for (const auto& e : log[connection]["events"])
      if (e["kind"] != "sent") received.push_back(e);
    return received;
  }
  std::vector<std::string> wire_types(std::size_t connection = 0) {
    std::vector<std::string> types;
    // A text message is listed by its own type, such as "start", and anything else by its kind.
    for (const auto& e : wire(connection))
      types.push_back(e.value("kind", "") == "text" ? e.value("type", "?") : e.value("kind", "?"));
    return types;
  }
  bool wait_wire(std::function<bool()> done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return shell::MainThread::pump_until(std::move(done), timeout);
  }
  /// Messages the backend sent on a connection.
  shell::json sent(std::size_t connection = 0) {
    auto log = fake_->log_of("stt-stream");
    shell::json out = shell::json::array();
    if (connection >= log.size()) return out;
    for (const auto& e : log[connection]["events"])
      if (e["kind"] == "sent") out.push_back(e["message"]);
    return out;
  }
  std::size_t connections() { return fake_->log_of("stt-stream").size(); }

  std::vector<std::string> logged(shell::log::Level level) {
    std::lock_guard lock(log_mutex_);
    std::vector<std::string> out;
    for (const auto& [l, line] : log_lines_)
      if (l == level) out.push_back(line);
    return out;
  }
  bool stderr_has(const std::string& line) {
    for (const auto& l : app_->stderr_lines())
      if (l == line) return true;
    return false;
  }

  static inline FakeBackend* fake_ = nullptr;
  // Members are destroyed in reverse order, so the log lines and mutex would go before the app;
  // the reset in TearDown ends the app while they still exist.
  std::unique_ptr<TestApp> app_;
  std::mutex log_mutex_;
  std::vector<std::pair<shell::log::Level, std::string>> log_lines_;
};

// For example, 1024 bytes are 512 samples, 32 ms at 16 kHz, and 1368 characters in Base64.
inline AudioFrame pcm(std::size_t bytes) { return AudioFrame{std::vector<std::uint8_t>(bytes, 7)}; }

}  // namespace pellaro::testing
