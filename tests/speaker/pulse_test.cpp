// The tap against a real PulseAudio server: a private daemon with a null sink started here
// for this process alone (the tests count streams and load sinks). Skipped when it cannot
// be started.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <fstream>

#include "speaker/devices.h"
#include "speaker/tap.h"
#include "speaker/wav.h"
#include "tests/speaker/fixture.h"
#include "tests/support/pulse_daemon.h"

// POSIX leaves this declaration to the program. Passing it on gives each child the current
// environment of the test process.
extern char** environ;

using namespace pellaro;

namespace {

// Without started, waits for the program and returns its exit code, or -1 if it could not be
// spawned or did not exit normally. With started, returns 0 as soon as it is launched, and the
// caller must waitpid on the stored pid.
int run(const std::vector<std::string>& argv, pid_t* started = nullptr) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers but does not change the strings; they stay owned by
  // argv, which outlives the call. The array must end with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  if (started) {
    *started = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One daemon serves the whole suite, while each test gets its own audio system. A record stream
// that one test left open would therefore still be counted in the next.
class PulseServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pulse_.start("pellaro-pulse"); }

  static void TearDownTestSuite() { pulse_.stop(); }

  void SetUp() override {
    // A skip inside SetUp also keeps the test body from running.
    if (!pulse_.started()) GTEST_SKIP() << "no PulseAudio daemon could be started";
    audio_ = platform::audio::make_pulse_audio_system("pellaro-tests");
    try {
      // This first query doubles as a probe: if the server throws instead of answering, the test
      // is skipped rather than failed.
      default_sink_ = audio_->default_device(platform::audio::Scope::output).value_or("");
    } catch (const std::exception& e) {
      GTEST_SKIP() << "PulseAudio does not answer: " << e.what();
    }
  }

  static inline pellaro::testing::PrivatePulseDaemon pulse_;
  std::shared_ptr<platform::audio::AudioSystem> audio_;
  std::string default_sink_;
};

// The short list prints one line per record stream of any client, so newlines are counted. -1
// means that the pipe could not be opened.
int source_outputs() {
  FILE* p = ::popen("pactl list short source-outputs 2>/dev/null", "r");
  if (!p) return -1;
  int lines = 0;
  for (int c; (c = std::fgetc(p)) != EOF;)
    if (c == '\n') ++lines;
  ::pclose(p);
  return lines;
}

}  // namespace

// PulseAudio offers a sink's output as a source named after the sink plus ".monitor". Such sources
// must not appear among the inputs, where they would look like microphones.
TEST_F(PulseServer, DevicesListTheDefaultSinkAndNoMonitors) {
  auto outputs = list_audio_devices(*audio_, platform::audio::Scope::output);
  auto it = std::find_if(outputs.begin(), outputs.end(), [&](const AudioDevice& d) { return d.id == default_sink_; });
  ASSERT_NE(it, outputs.end());
  EXPECT_TRUE(it->is_default);
  EXPECT_EQ(it->name, "CI_Sink");
  for (const auto& d : list_audio_devices(*audio_, platform::audio::Scope::input))
    EXPECT_EQ(d.id.find(".monitor"), std::string::npos) << d.id;
}

TEST_F(PulseServer, CapturesAPlayedToneFromTheDefaultSinksMonitor) {
  // The capture is opened before the player starts, so the beginning of the tone is not missed.
  auto stream = SpeakerInput::stream(SpeakerInput::create(*audio_, std::nullopt));
  const std::uint32_t rate = stream->sample_rate();
  EXPECT_EQ(rate, 48000u);
  EXPECT_GE(source_outputs(), 1);

  auto wav = encode_wav_pcm16(48000, speaker_test::tone(48000 * 2, 1000, 48000, 0.5f));
  auto file = std::filesystem::temp_directory_path() / ("pellaro-tone-" + std::to_string(::getpid()) + ".wav");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before paplay opens it. The process id in the name keeps parallel runs apart.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
  pid_t player = 0;
  ASSERT_EQ(run({"paplay", file.string()}, &player), 0);

  boost::asio::io_context io;
  auto captured = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<std::vector<float>> {
        std::vector<float> got;
        // Three seconds, 144000 samples, for a two-second tone: the spare second absorbs the
        // player's start-up delay. If the stream ends early, the size check below fails.
        while (got.size() < rate * 3) {
          auto s = co_await stream->next_sample();
          if (!s) break;
          got.push_back(*s);
        }
        co_return got;
      },
      boost::asio::use_future);
  io.run();
  // Reaps the player, and makes sure it has finished with the file before the file is removed.
  waitpid(player, nullptr, 0);
  std::filesystem::remove(file);
  auto samples = captured.get();
  ASSERT_EQ(samples.size(), rate * 3);

  // The loudest tenth of a second: the tone's RMS and, by zero crossings, its frequency.
  const std::size_t window = rate / 10;
  double best = 0;
  std::size_t best_at = 0;
  // Steps through separate windows of 4800 samples. They are equally long, so the largest sum of
  // squares also marks the largest RMS, and the division can wait until the end.
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += samples[i] * samples[i];
    if (sum > best) best = sum, best_at = at;
  }
  double rms = std::sqrt(best / window);
  // A sine of amplitude 0.5 has an RMS of 0.5 / √2, about 0.3535.
  EXPECT_NEAR(rms, 0.3535, 0.08);
  int crossings = 0;
  for (std::size_t i = best_at + 1; i < best_at + window; ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  // A sine crosses zero twice per period, so 1000 Hz gives about 200 crossings in a tenth of a
  // second: 200 / 2 * 10 = 1000. The tolerance of 60 accepts 188 to 212 crossings.
  EXPECT_NEAR(crossings / 2.0 * 10, 1000, 60);

  stream.reset();
  // Gives the server a moment to drop the stream before it is counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(source_outputs(), 0);  // no record stream is left behind
}

TEST_F(PulseServer, CommandsProbeTheRealServer) {
  speaker_test::SpeakerApp t;
  // Only the audio system is swapped for the real one; the sessions, timings and clock of the
  // fixture stay in place.
  auto deps = t.state().deps();
  deps.audio = audio_;
  t.state().set_deps(deps);
  EXPECT_EQ(t.app.call("check_system_audio_access").value, true);
  auto rate = t.app.call("get_audio_sample_rate");
  ASSERT_TRUE(rate.ok) << rate.value;
  EXPECT_EQ(rate.value, 48000);
  auto outputs = t.app.call("get_output_devices");
  ASSERT_TRUE(outputs.ok) << outputs.value;
  EXPECT_FALSE(outputs.value.empty());
}

TEST_F(PulseServer, ARemovedDeviceEndsTheCaptureWithItsReason) {
  FILE* p = ::popen("pactl load-module module-null-sink sink_name=pellaro_gone_sink 2>/dev/null", "r");
  ASSERT_TRUE(p);
  // pactl prints the index of the loaded module, which is needed to unload it again. The line
  // break is cut off below, so "23\n" becomes "23".
  char index[32] = {0};
  bool read = std::fgets(index, sizeof index, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(read) << "could not load a second sink";
  std::string module = std::string(index).substr(0, std::string(index).find_first_of("\r\n"));

  // The sink has to be chosen by its id: an unknown id falls back to the default sink, and
  // unloading this module would not end that capture.
  auto stream = SpeakerInput::stream(SpeakerInput::create(*audio_, "pellaro_gone_sink"));
  ASSERT_EQ(run({"pactl", "unload-module", module}), 0);

  boost::asio::io_context io;
  auto ended = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<bool> {
        // Silence keeps coming until the removal reaches the stream; then the stream ends.
        for (;;) {
          // The loop has no sample limit, so the timeout tells a stream that has gone quiet
          // without ending from one that reports its end.
          auto next = co_await stream->next_sample_for(std::chrono::seconds(10));
          if (next.kind == SpeakerStream::Next::Kind::ended) co_return true;
          if (next.kind == SpeakerStream::Next::Kind::timeout) co_return false;
        }
      },
      boost::asio::use_future);
  io.run();
  EXPECT_TRUE(ended.get()) << "the capture went silent instead of ending";
  auto reason = stream->lost_reason();
  ASSERT_TRUE(reason);
  EXPECT_FALSE(reason->empty());
}
