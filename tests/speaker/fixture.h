// Shared pieces of the speaker tests: an assembled app on the fake sound server, a
// recording transcription starter, a settable clock and synthetic audio.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <mutex>
#include <numbers>

#include "platform/audio/fake/fake_audio.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "speaker/state.h"
#include "stt_streaming/async.h"
#include "tests/support/test_app.h"

namespace speaker_test {

using shell::json;

// Sample i is amplitude * sin(2π * hz * i / rate), so a tone begins at phase zero and peaks at the
// amplitude: 1000 Hz at rate 48000 repeats every 48 samples. The phase comes from the index in
// double precision, not from a running sum, so long tones do not drift.
inline std::vector<float> tone(std::size_t n, double hz, std::uint32_t rate, float amplitude = 0.3f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}
inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }
inline std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

/// What one fake transcription session received.
struct SessionRecord {
  std::string token, id, mode;
  // Accepted frames in arrival order; a frame that try_send_frame refuses leaves no trace here.
  std::vector<std::vector<std::uint8_t>> frames;
  std::string finish;  // "", "end" or "cancel"
};

// The mutex guards the attempts, the stall count and the contents of the records. The starter and
// its sessions keep a plain pointer to this object, so it must outlive them. fail_with, delay and
// stall_finish are read without the mutex: set them before the code under test can start or finish
// a session.
class FakeSessions {
 public:
  // When set, a start throws this text, but only after the attempt is recorded and the delay has
  // passed.
  std::optional<std::string> fail_with;
  std::chrono::milliseconds delay{0};
  /// Frames a session's queue takes without waiting (a writer that lags behind); a
  /// waiting send is always taken.
  std::optional<std::size_t> queue_room;
  /// End and cancel wait for room that never comes (a backend that takes no more data).
  bool stall_finish = false;

  pellaro::SessionStarter starter() {
    return [this](shell::App&, std::string token, std::string id,
                  std::string mode) -> boost::asio::awaitable<std::unique_ptr<pellaro::SegmentSession>> {
      auto record = std::make_shared<SessionRecord>(SessionRecord{token, id, mode, {}, ""});
      {
        // Recorded before the delay and the failure, so attempts() also shows starts that are
        // still pending or went wrong. The lock ends with this block because the coroutine may
        // suspend below and resume on another thread.
        std::lock_guard lock(mutex_);
        attempts_.push_back(record);
      }
      if (delay.count() > 0) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, delay);
        co_await timer.async_wait(boost::asio::use_awaitable);
      }
      if (fail_with) throw shell::Error(*fail_with);
      // The session shares its record with attempts_, so a test can still read the frames and the
      // finish after the session is destroyed.
      co_return std::make_unique<Session>(this, record);
    };
  }

  int stalled() const {
    std::lock_guard lock(mutex_);
    return stalled_;
  }

  // Copies each record under the lock. The result is a snapshot: frames sent later show up only in
  // a new call.
  std::vector<SessionRecord> attempts() const {
    std::lock_guard lock(mutex_);
    std::vector<SessionRecord> out;
    for (const auto& r : attempts_) out.push_back(*r);
    return out;
  }

 private:
  struct Session : pellaro::SegmentSession {
    Session(FakeSessions* owner, std::shared_ptr<SessionRecord> r) : owner(owner), record(std::move(r)) {}
    bool try_send_frame(std::vector<std::uint8_t> pcm) override {
      std::lock_guard lock(owner->mutex_);
      // Recorded frames are never removed, so the limit counts all frames taken so far, including
      // those from send_frame. With queue_room = 2 the third try returns false.
      if (owner->queue_room && record->frames.size() >= *owner->queue_room) return false;
      record->frames.push_back(std::move(pcm));
      return true;
    }
    boost::asio::awaitable<bool> send_frame(std::vector<std::uint8_t> pcm) override {
      std::lock_guard lock(owner->mutex_);
      record->frames.push_back(std::move(pcm));
      co_return true;
    }
    boost::asio::awaitable<void> end() override {
      co_await stall();
      set("end");
    }
    boost::asio::awaitable<void> cancel() override {
      co_await stall();
      set("cancel");
    }
    // The count goes up before the endless wait, so a test can poll stalled() to learn that a
    // finish has begun. Since set() comes after this call, a stalled session keeps its finish
    // empty.
    boost::asio::awaitable<void> stall() {
      if (!owner->stall_finish) co_return;
      {
        std::lock_guard lock(owner->mutex_);
        ++owner->stalled_;
      }
      pellaro::async::Ticket never;  // like a queue wait: deaf to cancellation
      co_await never.wait();
    }
    void set(const char* how) {
      std::lock_guard lock(owner->mutex_);
      record->finish = how;
    }
    FakeSessions* owner;
    std::shared_ptr<SessionRecord> record;
  };
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SessionRecord>> attempts_;
  int stalled_ = 0;
};

/// Collects levelled log lines while alive.
class LogLines {
 public:
  // The sink holds this object's address, so the destructor has to remove it before the mutex and
  // the lines are destroyed.
  LogLines() {
    shell::log::set_sink([this](shell::log::Level, const std::string& m) {
      std::lock_guard lock(mutex_);
      lines_.push_back(m);
    });
  }
  ~LogLines() { shell::log::set_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Matches a whole line, not a part of it. It searches the copy from lines() and takes no lock
  // itself, since the mutex is not recursive.
  bool has(const std::string& text) const {
    for (const auto& l : lines())
      if (l == text) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline pellaro::SetupHooks quiet_hooks() {
  auto hooks = pellaro::SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  hooks.init_global_shortcuts = [](shell::App&) {};
  return hooks;
}

/// The assembled app with the fake sound server, recording sessions, a settable clock and
/// short command waits.
struct SpeakerApp {
  SpeakerApp() : app(quiet_hooks()) {
    pellaro::AudioDeps deps;
    deps.audio = audio;
    deps.start_session = sessions.starter();
    deps.timings.stop_after_abort = std::chrono::milliseconds(30);
    deps.timings.stop_before_event = std::chrono::milliseconds(20);
    deps.timings.idle_poll = std::chrono::milliseconds(50);
    // The lambda keeps its own reference to the atomic offset. Storing 5000 moves the app's clock
    // five seconds ahead of the steady clock without any waiting.
    auto offset = clock_offset;
    deps.now = [offset] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(offset->load()); };
    app.app().state<pellaro::AudioState>().set_deps(deps);
  }

  pellaro::AudioState& state() { return app.app().state<pellaro::AudioState>(); }
  std::vector<shell::Delivery> events(const std::string& name) { return app.window("main")->events(name); }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& d : app.window("main")->deliveries())
      if (d.kind == shell::Delivery::Kind::event) out.push_back(d.name);
    return out;
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return shell::MainThread::pump_until(done, timeout);
  }
  bool wait_event(const std::string& name, std::size_t count = 1) {
    // Tests for at least count, so further events arriving between two checks cannot make the wait
    // miss its moment.
    return pump_until([&] { return events(name).size() >= count; });
  }
  bool capture_slot_empty() { return !*state().capture_task.lock(); }
  /// Feeds the newest capture without outrunning its consumer.
  void feed(const std::vector<float>& samples) {
    // A failed ASSERT returns from feed only; the calling test goes on.
    auto capture = audio->wait_capture(0);
    ASSERT_TRUE(capture);
    // Sends at most 4800 samples at a time, a tenth of a second at 48 kHz, with a pause after each
    // piece: 10000 samples go out as 4800, 4800 and 400.
    for (std::size_t i = 0; i < samples.size(); i += 4800) {
      audio->feed(std::span<const float>(samples).subspan(i, std::min<std::size_t>(4800, samples.size() - i)));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Declared before app, so the fakes exist when the constructor hands them over and are still
  // alive while the app is torn down.
  std::shared_ptr<platform::audio::FakeAudioSystem> audio = std::make_shared<platform::audio::FakeAudioSystem>();
  FakeSessions sessions;
  std::shared_ptr<std::atomic<long>> clock_offset = std::make_shared<std::atomic<long>>(0);
  pellaro::testing::TestApp app;
};

}  // namespace speaker_test
