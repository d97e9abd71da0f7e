/*
 * Checks the path of captured audio from the device callback through the sample ring to the
 * coroutine that reads it, using a fake sound system. The ring tests call the producer functions
 * directly and play the consumer by hand, which makes drops and wakes countable. The stream tests
 * run a real consumer coroutine on other threads and compare exact sample counts, so a lost wake
 * shows up as a shortfall or a timeout. The last tests cover the choice of the output device and
 * the release of taps and captures when a step of the setup fails.
 */
#include "speaker/tap.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "shell/runtime.h"

#include "tests/speaker/fixture.h"

using namespace pellaro;
using platform::audio::FakeAudioSystem;

namespace {

// Collects stderr lines while alive. The tap holds this object's address, so the destructor must
// unregister it before the members are destroyed.
struct StderrLines {
  StderrLines() {
    shell::set_stderr_tap([this](const std::string& l) {
      std::lock_guard lock(m);
      lines.push_back(l);
    });
  }
  ~StderrLines() { shell::set_stderr_tap(nullptr); }
  std::vector<std::string> take() {
    std::lock_guard lock(m);
    // Hands over the lines and leaves the list empty, so each check sees only what was printed
    // since the previous one.
    return std::exchange(lines, {});
  }
  std::mutex m;
  std::vector<std::string> lines;
};

}  // namespace

TEST(SampleRing, DropSequenceWarnsAtTwentyFifthAndStopsFromFiftyFirst) {
  StderrLines err;
  // The first value is the rate to fall back on when a cycle brings none; the shared part holds
  // the ring, the drop count, the stop flag and the waker.
  Ctx ctx{48000, std::make_shared<TapShared>(48000)};
  auto& s = *ctx.shared;
  std::vector<float> fill(kSampleRingCapacity, 0.1f);
  process_audio_data(ctx, fill);  // exactly full: a complete write
  EXPECT_EQ(s.consecutive_drops.load(), 0u);
  EXPECT_EQ(s.ring.read_available(), kSampleRingCapacity);

  int wakes = 0;
  // Does what a consumer does when it starts to wait: clears the notified flag and installs a
  // waker. Without re-arming before each write, only the first one would wake, and the check for
  // before + 1 would fail on the next.
  auto arm = [&] {
    std::lock_guard lock(s.waker_state.mutex);
    s.waker_state.notified = false;
    s.waker_state.waker = [&] { ++wakes; };
  };
  std::vector<float> one{0.5f};
  // The ring is full, so each of these single samples is dropped. 24 drops in a row stay just
  // below the warning.
  for (int i = 0; i < 24; ++i) process_audio_data(ctx, one);
  EXPECT_TRUE(err.take().empty());
  // A full write resets the count.
  float x;
  // Frees exactly one slot, so the next one-sample write is complete.
  s.ring.pop(x);
  process_audio_data(ctx, one);
  EXPECT_EQ(s.consecutive_drops.load(), 0u);

  // The count starts from zero again, so i equals the number of consecutive drops: a warning at
  // 25, silence from 26 to 50, and from 51 on the stop line with every further drop.
  for (int i = 1; i <= 60; ++i) {
    arm();
    int before = wakes;
    process_audio_data(ctx, one);
    auto lines = err.take();
    if (i == 25) {
      EXPECT_EQ(lines, std::vector<std::string>{kDropWarningLine});
    } else if (i >= 51) {
      EXPECT_EQ(lines, std::vector<std::string>{kDropStopLine}) << i;
      // Once the stop is set, a dropped write no longer wakes the consumer.
      EXPECT_EQ(wakes, before) << "woken at " << i;
      EXPECT_TRUE(s.should_stop.load());
    } else {
      EXPECT_TRUE(lines.empty()) << i;
      EXPECT_EQ(wakes, before + 1) << i;
      EXPECT_FALSE(s.should_stop.load());
    }
  }
  // The first 131072 samples were never overwritten.
  EXPECT_EQ(s.ring.read_available(), kSampleRingCapacity);
}

TEST(SampleRing, WakesAreCoalescedUntilTheConsumerWaitsAgain) {
  Ctx ctx{48000, std::make_shared<TapShared>(48000)};
  int wakes = 0;
  // The waker is installed once and never re-armed, so five writes lead to a single wake. No lock
  // is needed while a single thread uses the state.
  ctx.shared->waker_state.waker = [&] { ++wakes; };
  std::vector<float> run(10, 0.1f);
  for (int i = 0; i < 5; ++i) process_audio_data(ctx, run);
  EXPECT_EQ(wakes, 1);
}

TEST(SampleRing, HoldsAtLeastTwoAndAHalfSecondsAtTheDeviceRate) {
  // The rates fall on both sides of the minimum capacity of 131072. At 96000, 25 blocks of 9600
  // make 240000 samples, so the ring must grow with the rate; at 8000 they make only 20000, and
  // the minimum applies.
  for (std::uint32_t rate : {8000u, 44100u, 48000u, 96000u}) {
    TapShared shared(rate);
    std::vector<float> block(rate / 10, 0.1f);
    std::size_t written = 0;
    for (int i = 0; i < 25; ++i) written += shared.ring.push(block.data(), block.size());
    // push returns how many samples it took, so a block that was cut short would lower the sum.
    EXPECT_EQ(written, std::size_t{rate} * 5 / 2) << rate;  // 2.5 s without a consumer, nothing cut
    EXPECT_GE(shared.ring.write_available() + written, kSampleRingCapacity) << rate;
  }
}

TEST(SampleRing, RateFollowsEveryCycleWithTheFormatAsFallBack) {
  // The fraction shows how the fall-back rate is converted: 44100.9 becomes 44100, not 44101.
  Ctx ctx{44100.9, std::make_shared<TapShared>(44100)};
  proc(&ctx, {48000.0, {}});
  EXPECT_EQ(ctx.shared->current_sample_rate.load(), 48000u);
  proc(&ctx, {std::nullopt, {}});
  EXPECT_EQ(ctx.shared->current_sample_rate.load(), 44100u);  // truncated
  EXPECT_EQ(ctx.shared->ring.read_available(), 0u);           // an unreadable cycle adds nothing
}

TEST(SpeakerStream, DrainsAfterStopAndNeverHangsOnAFiniteProducer) {
  auto audio = std::make_shared<FakeAudioSystem>();
  auto stream = SpeakerInput::stream(SpeakerInput::create(*audio, std::nullopt));
  auto capture = audio->wait_capture(0);
  ASSERT_TRUE(capture);
  auto shared = stream->shared();

  // 2000 runs of 3 samples make 6000, far below the ring's capacity. Nothing is dropped even if
  // the consumer falls behind, so the exact count can be demanded.
  constexpr int kRuns = 2000;
  boost::asio::io_context io;
  auto consumer = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::size_t> {
        std::size_t n = 0;
        while (n < kRuns * 3) {
          // The timeout turns a missed wake into an early end with too few samples instead of an
          // endless wait.
          auto s = co_await stream->next_sample(std::chrono::milliseconds(5000));
          if (!s) break;
          ++n;
        }
        co_return n;
      },
      boost::asio::use_future);
  std::thread worker([&] { io.run(); });
  // Small runs with pauses, so the consumer keeps going to sleep between them.
  std::vector<float> run{0.1f, 0.2f, 0.3f};
  for (int i = 0; i < kRuns; ++i) {
    capture->cycle(run, 48000.0);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // The wait has its own limit, so a hang is reported here before get() or join() could block on
  // it.
  ASSERT_EQ(consumer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "consumer hung";
  EXPECT_EQ(consumer.get(), static_cast<std::size_t>(kRuns * 3));
  worker.join();

  // After a stop the rest of the ring is still delivered, then the end.
  capture->cycle(run, 48000.0);
  // Sets the flag directly instead of provoking 51 drops. The stream may report its end only once
  // the ring is empty.
  shared->should_stop.store(true);
  capture->cycle(std::vector<float>{0.9f}, 48000.0);  // written while draining: delivered too
  // The context stopped when it ran out of work. Without a restart, run() would return at once and
  // drained.get() would wait forever.
  io.restart();
  auto drained = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::vector<float>> {
        std::vector<float> got;
        while (auto s = co_await stream->next_sample()) got.push_back(*s);
        co_return got;
      },
      boost::asio::use_future);
  io.run();
  EXPECT_EQ(drained.get(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.9f}));

  stream.reset();  // the stop sequence: device stopped, tap released
  EXPECT_TRUE(capture->stopped());
  EXPECT_EQ(audio->live_captures(), 0);
  EXPECT_EQ(audio->live_taps(), 0);
}

// One sample per cycle against a consumer on a 4-thread runtime: wakes land before,
// during and after each wait begins, and the waiter resumes on any thread.
TEST(SpeakerStream, EveryWakeRaceDeliversOnAMultiThreadedRuntime) {
  auto audio = std::make_shared<FakeAudioSystem>();
  auto stream = SpeakerInput::stream(SpeakerInput::create(*audio, std::nullopt));
  auto capture = audio->wait_capture(0);
  ASSERT_TRUE(capture);
  // Again fewer samples than the ring holds, so a shortfall points to the waiting and waking, not
  // to drops.
  constexpr int kSamples = 20000;
  // Declared after the stream, so the runtime is destroyed before the stream that its coroutine
  // refers to.
  shell::Runtime rt;
  auto consumer = boost::asio::co_spawn(
      rt.io(),
      [&]() -> boost::asio::awaitable<int> {
        int n = 0;
        while (n < kSamples) {
          auto s = co_await stream->next_sample(std::chrono::milliseconds(5000));
          if (!s) break;
          ++n;
        }
        co_return n;
      },
      boost::asio::use_future);
  std::vector<float> one{0.25f};
  for (int i = 0; i < kSamples; ++i) {
    capture->cycle(one, 48000.0);
    // Giving up the time slice on every fourth sample varies how the writes line up with the
    // consumer's waits.
    if (i % 4 == 0) std::this_thread::yield();
  }
  ASSERT_EQ(consumer.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "consumer hung";
  EXPECT_EQ(consumer.get(), kSamples);
}

TEST(SpeakerInput, ChoosesTheOutputDeviceWithFallBacks) {
  speaker_test::LogLines log;
  auto audio = std::make_shared<FakeAudioSystem>();
  // The added devices cover the search: one usable output, one with inputs only, and one without
  // an id, which must be passed over.
  audio->script([](FakeAudioSystem::Script& s) {
    s.devices.push_back({"Other-Out", "Other", 0, 2});
    s.devices.push_back({"mic-only", "Mic", 1, 0});
    s.devices.push_back({std::nullopt, "No id", 0, 1});
  });
  // Each row gives the requested id, the device expected, the log line if there is one, and how
  // often the device list may be read. A request for the default does not read the list. Matching
  // is case-sensitive, so "other-out" misses "Other-Out", and an input-only device does not count
  // as a match.
  struct Case {
    std::optional<std::string> id;
    std::string chosen;
    std::string log_line;
    int list_reads;
  } cases[] = {
      {std::nullopt, "fake-out", "", 0},
      {"", "fake-out", "", 0},
      {"default", "fake-out", "", 0},
      {"Other-Out", "Other-Out", "", 1},
      {"other-out", "fake-out", "[find_output_device_by_uid] No matching device found for UID: other-out", 1},
      {"mic-only", "fake-out", "[find_output_device_by_uid] No matching device found for UID: mic-only", 1},
  };
  for (const auto& c : cases) {
    // The counter keeps running across the rows, so each row checks the difference.
    int reads = audio->device_list_reads();
    auto input = SpeakerInput::create(*audio, c.id);
    EXPECT_EQ(input.aggregate_description().main_sub_device, c.chosen) << c.chosen;
    EXPECT_EQ(audio->device_list_reads() - reads, c.list_reads) << c.chosen;
    if (!c.log_line.empty()) {
      EXPECT_TRUE(log.has(c.log_line)) << c.log_line;
    }
  }
  auto a = SpeakerInput::create(*audio, std::nullopt);
  auto b = SpeakerInput::create(*audio, std::nullopt);
  // Two inputs on the same device need different aggregate ids, although their name is the same.
  EXPECT_NE(a.aggregate_description().uid, b.aggregate_description().uid);
  EXPECT_EQ(a.aggregate_description().taps, std::vector<std::string>{"fake-out.monitor"});
  EXPECT_EQ(a.aggregate_description().name, "system-audio-tap");

  // Breaks both the list and the default. The list error is only logged and the search falls back,
  // so the exception that reaches the caller is about the missing default device.
  audio->script([](FakeAudioSystem::Script& s) {
    s.devices_error = "list broken";
    s.default_output = std::nullopt;
  });
  try {
    SpeakerInput::create(*audio, "Other-Out");
    FAIL();
  } catch (const platform::audio::AudioError& e) {
    EXPECT_STREQ(e.what(), "No default output device found");
  }
  EXPECT_TRUE(log.has("[find_output_device_by_uid] Failed to get system devices: list broken"));
}

TEST(SpeakerInput, FailuresReleaseWhatWasMade) {
  auto audio = std::make_shared<FakeAudioSystem>();
  // Fails after the tap exists but before its id can be read, so create itself must release the
  // tap.
  audio->script([](FakeAudioSystem::Script& s) { s.tap_uid_error = "no tap uid"; });
  EXPECT_THROW(SpeakerInput::create(*audio, std::nullopt), platform::audio::AudioError);
  EXPECT_EQ(audio->live_taps(), 0);
  audio->script([](FakeAudioSystem::Script& s) {
    // The first error has to be cleared, or the second attempt would stop in create again and
    // never reach the failing start.
    s.tap_uid_error.reset();
    s.start_error = "cannot start";
  });
  EXPECT_THROW(SpeakerInput::stream(SpeakerInput::create(*audio, std::nullopt)), platform::audio::AudioError);
  EXPECT_EQ(audio->live_taps(), 0);
  EXPECT_EQ(audio->live_captures(), 0);
}
