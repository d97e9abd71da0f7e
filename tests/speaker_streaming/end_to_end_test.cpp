// System audio to transcript: a real PulseAudio server (a private daemon with a null sink
// started for this process), the real tap and capture task, and real transcription sessions
// against the fake backend. Each test adds a null sink of its own, plays into it with paplay
// and captures its monitor. Skipped when no PulseAudio daemon can be started.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "speaker/state.h"
#include "speaker/wav.h"
#include "tests/speaker/fixture.h"
#include "tests/support/fake_backend.h"
#include "tests/support/pulse_daemon.h"

extern char** environ;

using namespace pellaro;
using pellaro::testing::FakeBackend;
using shell::json;

namespace {

constexpr std::uint32_t kWavRate = 48000;
constexpr double kToneSeconds = 1.5;

// 1.5 s of 300 Hz at -6 dB, then 2 s of silence: one utterance for the voice detector.
std::vector<float> utterance() {
  return speaker_test::concat(
      {speaker_test::tone(static_cast<std::size_t>(kToneSeconds * kWavRate), 300, kWavRate, 0.5f),
       speaker_test::silence(kWavRate * 2)});
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

int run(const std::vector<std::string>& argv) {
  pid_t pid = spawn(argv);
  if (pid <= 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output_of(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  for (int c; (c = std::fgetc(p)) != EOF;) out.push_back(static_cast<char>(c));
  ::pclose(p);
  return out;
}

/// The index of a source by name in `pactl list short sources`, or -1.
long source_index(const std::string& name) {
  std::istringstream lines(output_of("pactl list short sources 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long index = -1;
    std::string source;
    if (fields >> index >> source && source == name) return index;
  }
  return -1;
}

/// Record streams on the source with this index.
int source_outputs(long source) {
  std::istringstream lines(output_of("pactl list short source-outputs 2>/dev/null"));
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    long index = -1, on = -1;
    if (fields >> index >> on && on == source) ++count;
  }
  return count;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return shell::MainThread::pump_until(done, timeout);
}

/// One transcription connection as the backend saw it.
struct Connection {
  std::string authorization;
  std::vector<std::string> kinds;  // "start", "frame", "end", "cancel", "close", ...
  std::vector<std::string> session_ids;
  std::string capture_mode;
  std::vector<std::size_t> frame_bytes;
  int close_code = -1;
  std::size_t partials_sent = 0;

  std::string session_id() const { return session_ids.empty() ? "" : session_ids.front(); }
  /// Exactly one start, the frames, one end, then the close.
  bool well_formed() const {
    if (kinds.size() < 3 || kinds.front() != "start" || kinds[kinds.size() - 2] != "end" || kinds.back() != "close")
      return false;
    for (std::size_t i = 1; i + 2 < kinds.size(); ++i)
      if (kinds[i] != "frame") return false;
    return true;
  }
};

Connection parse_connection(const json& entry) {
  Connection c;
  if (entry.contains("headers") && entry["headers"].contains("authorization"))
    c.authorization = entry["headers"]["authorization"].get<std::string>();
  for (const auto& e : entry["events"]) {
    const std::string kind = e.value("kind", "");
    if (kind == "sent") {
      if (e["message"].value("type", "") == "stt_partial") ++c.partials_sent;
      continue;
    }
    if (kind == "close") {
      c.kinds.push_back("close");
      c.close_code = e.value("code", -1);
      continue;
    }
    if (kind != "text") {
      c.kinds.push_back(kind);
      continue;
    }
    const std::string type = e.value("type", "?");
    c.kinds.push_back(type);
    if (e.contains("sessionId") && e["sessionId"].is_string()) c.session_ids.push_back(e["sessionId"]);
    if (type == "start") c.capture_mode = e.value("captureMode", "");
    if (type == "frame") c.frame_bytes.push_back(e.value("frameBytes", 0));
  }
  return c;
}

std::size_t bytes_at_16k(std::uint64_t source_samples, std::uint32_t rate) {
  return 2 * static_cast<std::size_t>((source_samples * 16000 + rate - 1) / rate);
}

class SpeakerStreaming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new FakeBackend();
    pulse_.start("pellaro-ss-pulse");
  }

  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
    pulse_.stop();
  }

  void SetUp() override {
    if (!pulse_.started()) GTEST_SKIP() << "no PulseAudio daemon could be started";
    auto audio = platform::audio::make_pulse_audio_system("pellaro-tests");
    try {
      if (!audio->default_device(platform::audio::Scope::output)) GTEST_SKIP() << "PulseAudio has no default sink";
    } catch (const std::exception& e) {
      GTEST_SKIP() << "PulseAudio does not answer: " << e.what();
    }
    // A sink of this test's own, so tests sharing one server never hear each other.
    sink_ = "pellaro_ss_" + std::to_string(::getpid());
    std::string module = output_of("pactl load-module module-null-sink sink_name=" + sink_ +
                                   " rate=48000 channels=2 norewinds=1 2>/dev/null");
    ASSERT_FALSE(module.empty()) << "could not add a null sink";
    module_ = module.substr(0, module.find_first_of("\r\n"));
    monitor_ = source_index(sink_ + ".monitor");
    ASSERT_GE(monitor_, 0);

    fake_->reset();
    ::setenv("VITE_API_BASE_URL", fake_->base_url().c_str(), 1);
    app_ = std::make_unique<pellaro::testing::TestApp>(speaker_test::quiet_hooks());
    AudioDeps deps;
    deps.audio = audio;
    deps.start_session = transcription_session_starter();
    deps.timings.stop_after_abort = std::chrono::milliseconds(50);
    deps.timings.stop_before_event = std::chrono::milliseconds(20);
    deps.now = [] { return std::chrono::steady_clock::now(); };
    app_->app().state<AudioState>().set_deps(deps);
  }

  void TearDown() override {
    if (app_) app_->call("stop_system_audio_capture");
    app_.reset();
    ::unsetenv("VITE_API_BASE_URL");
    if (!module_.empty()) run({"pactl", "unload-module", module_});
  }

  void script(json step) { fake_->script("stt-stream", json::array({std::move(step)})); }

  void start(bool voice_activity, const std::string& session_id, const std::string& mode) {
    VadConfig config;
    config.enabled = voice_activity;
    json args = {{"vadConfig", json(config)},
                 {"deviceId", sink_},
                 {"streaming", {{"access_token", "tok-1"}, {"session_id", session_id}, {"capture_mode", mode}}}};
    started_at_ = std::chrono::steady_clock::now();
    auto r = app_->call("start_system_audio_capture", args);
    running_at_ = std::chrono::steady_clock::now();  // the record stream runs by the reply
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(wait_event("capture-started"));
    rate_ = events("capture-started")[0].value.get<std::uint32_t>();
  }

  /// How long the capture ran, as the test can bound it: from the start's reply to the stop
  /// request at least, from the start request to the stop's reply at most.
  struct Elapsed {
    double at_least, at_most;
  };
  /// Ends the recording.
  Elapsed stop_recording() {
    const auto asked = std::chrono::steady_clock::now();
    auto r = app_->call("manual_stop_continuous");
    EXPECT_TRUE(r.ok) << r.value;
    const auto answered = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(asked - running_at_).count(),
            std::chrono::duration<double>(answered - started_at_).count()};
  }
  /// The recording holds the monitor's audio from start to stop without a gap; the bounds
  /// leave room for a loaded machine's scheduling, not for a lost stretch of seconds.
  static void expect_recorded_for(double seconds, Elapsed elapsed) {
    EXPECT_GE(seconds, elapsed.at_least - 1.0);
    EXPECT_LE(seconds, elapsed.at_most + 0.5);
  }

  /// Plays `samples` (48 kHz mono) into this test's sink and waits for the player to end.
  void play(const std::vector<float>& samples) {
    auto wav = encode_wav_pcm16(kWavRate, samples);
    auto file = std::filesystem::temp_directory_path() / ("pellaro-ss-" + std::to_string(::getpid()) + ".wav");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), wav.size());
    pid_t player = spawn({"paplay", "--device=" + sink_, file.string()});
    ASSERT_GT(player, 0);
    int status = 0;
    bool done = pump_until([&] { return waitpid(player, &status, WNOHANG) == player; }, std::chrono::seconds(15));
    if (!done) {
      ::kill(player, SIGKILL);
      waitpid(player, &status, 0);
    }
    std::filesystem::remove(file);
    ASSERT_TRUE(done) << "paplay did not finish";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "paplay failed";
  }

  void idle(std::chrono::milliseconds d) {
    pump_until([] { return false; }, d);
  }

  std::vector<shell::Delivery> events(const std::string& name) { return app_->window("main")->events(name); }
  bool wait_event(const std::string& name, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return pump_until([&] { return events(name).size() >= count; }, timeout);
  }

  std::vector<Connection> connections() {
    std::vector<Connection> out;
    for (const auto& entry : fake_->log_of("stt-stream")) out.push_back(parse_connection(entry));
    return out;
  }
  /// Waits until `n` connections exist and each has closed.
  bool wait_closed(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return pump_until(
        [&] {
          auto all = connections();
          if (all.size() < n) return false;
          for (const auto& c : all)
            if (c.close_code < 0) return false;
          return true;
        },
        timeout);
  }

  /// A voice-activity segment's frames: the whole pre-roll first, then one frame per hop
  /// of the tone and of the closing silence, none missing, none cut short.
  void expect_whole_segment(const Connection& c) {
    const VadConfig d;
    const std::uint64_t hop = d.hop_size;
    ASSERT_FALSE(c.frame_bytes.empty());
    EXPECT_EQ(c.frame_bytes.front(), bytes_at_16k(d.pre_speech_chunks * hop, rate_)) << "pre-roll";
    for (std::size_t i = 1; i < c.frame_bytes.size(); ++i)
      ASSERT_EQ(c.frame_bytes[i], bytes_at_16k(hop, rate_)) << "frame " << i;
    const double tone_hops = kToneSeconds * rate_ / static_cast<double>(hop);
    const std::size_t hops = c.frame_bytes.size() - 1;
    EXPECT_GE(hops, static_cast<std::size_t>(tone_hops) - 1 + d.silence_chunks);
    EXPECT_LE(hops, static_cast<std::size_t>(tone_hops) + 10 + d.silence_chunks);
  }

  /// A recording's frames: one per whole second (as many as progress events), then at
  /// most one shorter remainder. Returns the recorded seconds.
  double expect_whole_recording(const Connection& c) {
    const std::size_t second = bytes_at_16k(rate_, rate_);
    std::size_t whole = 0;
    for (std::size_t i = 0; i < c.frame_bytes.size(); ++i) {
      if (c.frame_bytes[i] == second) {
        ++whole;
        EXPECT_EQ(whole, i + 1) << "a whole second after the remainder";
      } else {
        EXPECT_EQ(i + 1, c.frame_bytes.size()) << "short frame " << i << " is not the last";
        EXPECT_LT(c.frame_bytes[i], second);
      }
    }
    EXPECT_EQ(whole, events("recording-progress").size());
    std::size_t bytes = 0;
    for (auto b : c.frame_bytes) bytes += b;
    return static_cast<double>(bytes) / 32000.0;
  }

  void expect_no_stream_errors() {
    for (const auto& e : events("stream_error")) ADD_FAILURE() << "stream_error " << e.value;
    for (const auto& e : events("audio-encoding-error")) ADD_FAILURE() << "audio-encoding-error " << e.value;
  }

  static inline FakeBackend* fake_ = nullptr;
  static inline pellaro::testing::PrivatePulseDaemon pulse_;
  std::unique_ptr<pellaro::testing::TestApp> app_;
  std::string sink_, module_;
  long monitor_ = -1;
  std::uint32_t rate_ = 0;
  std::chrono::steady_clock::time_point started_at_, running_at_;
};

const std::regex kSegmentId("page-1-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

}  // namespace

TEST_F(SpeakerStreaming, AutoListenStreamsAPlayedUtteranceAndStopsCleanly) {
  script({{"partialEvery", 20}, {"finalText", "auto listen works"}});
  start(true, "page-1", "vad");
  idle(std::chrono::milliseconds(500));  // room for the whole pre-roll
  play(utterance());
  ASSERT_TRUE(wait_event("stt_final"));
  ASSERT_TRUE(wait_closed(1));

  auto all = connections();
  ASSERT_EQ(all.size(), 1u) << "the silence after the utterance opened a segment";
  const auto& c = all[0];
  EXPECT_TRUE(c.well_formed()) << ::testing::PrintToString(c.kinds);
  EXPECT_EQ(c.close_code, 1000);
  EXPECT_EQ(c.authorization, "Bearer tok-1");
  EXPECT_EQ(c.capture_mode, "vad");
  EXPECT_TRUE(std::regex_match(c.session_id(), kSegmentId)) << c.session_id();
  for (const auto& id : c.session_ids) EXPECT_EQ(id, c.session_id());
  expect_whole_segment(c);

  EXPECT_EQ(events("speech-start").size(), 1u);
  EXPECT_TRUE(events("speech-detected").empty());  // streamed, so no clip
  ASSERT_TRUE(wait_event("stt_partial", c.partials_sent));
  EXPECT_GE(c.partials_sent, 5u);
  for (const auto& p : events("stt_partial")) EXPECT_EQ(p.value["sessionId"], c.session_id());
  auto finals = events("stt_final");
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0].value["text"], "auto listen works");
  EXPECT_EQ(finals[0].value["sessionId"], c.session_id());
  ASSERT_TRUE(wait_event("stream_closed"));
  EXPECT_EQ(events("stream_closed")[0].value["reason"], "completed");

  EXPECT_GE(source_outputs(monitor_), 1);
  auto stop = app_->call("stop_system_audio_capture");
  ASSERT_TRUE(stop.ok) << stop.value;
  EXPECT_TRUE(wait_event("capture-stopped"));
  EXPECT_EQ(app_->call("get_capture_status").value, false);
  EXPECT_TRUE(pump_until([&] { return source_outputs(monitor_) == 0; }, std::chrono::seconds(3)))
      << "record stream left";
  EXPECT_EQ(connections().size(), 1u);
  expect_no_stream_errors();
}

TEST_F(SpeakerStreaming, HoldToRecordStreamsOneSessionOfWholeSeconds) {
  script({{"partialEvery", 1}, {"finalText", "held and said"}});
  start(false, "ptt-1", "ptt");
  ASSERT_TRUE(wait_event("continuous-recording-start"));
  play(utterance());
  ASSERT_TRUE(wait_event("recording-progress", 3));
  const Elapsed elapsed = stop_recording();
  ASSERT_TRUE(wait_event("continuous-recording-stopped"));
  ASSERT_TRUE(wait_event("stt_final"));
  ASSERT_TRUE(wait_closed(1));

  auto all = connections();
  ASSERT_EQ(all.size(), 1u);
  const auto& c = all[0];
  EXPECT_TRUE(c.well_formed()) << ::testing::PrintToString(c.kinds);
  EXPECT_EQ(c.close_code, 1000);
  EXPECT_EQ(c.session_id(), "ptt-1");  // the page's id as it is
  for (const auto& id : c.session_ids) EXPECT_EQ(id, "ptt-1");
  EXPECT_EQ(c.capture_mode, "ptt");
  double seconds = expect_whole_recording(c);
  EXPECT_GE(seconds, 3.0);
  expect_recorded_for(seconds, elapsed);

  ASSERT_TRUE(wait_event("stt_partial", c.frame_bytes.size()));
  EXPECT_EQ(events("stt_partial").size(), c.frame_bytes.size());
  EXPECT_EQ(events("stt_final")[0].value["text"], "held and said");
  EXPECT_EQ(events("stt_final")[0].value["sessionId"], "ptt-1");
  EXPECT_TRUE(events("speech-detected").empty());

  auto end = app_->call("stop_system_audio_capture");
  ASSERT_TRUE(end.ok) << end.value;
  EXPECT_TRUE(pump_until([&] { return source_outputs(monitor_) == 0; }, std::chrono::seconds(3)))
      << "record stream left";
  expect_no_stream_errors();
}

// The backend takes ~3 s to accept the connection: the utterance has ended before the
// session exists, and every frame of it must still arrive, in order, before the end.
TEST_F(SpeakerStreaming, SlowBackendGetsTheWholeUtterance) {
  script({{"handshakeDelayMs", 3000}, {"finalText", "late but whole"}});
  start(true, "page-1", "vad");
  idle(std::chrono::milliseconds(500));
  play(utterance());
  ASSERT_TRUE(wait_event("stt_final", 1, std::chrono::seconds(15)));
  ASSERT_TRUE(wait_closed(1));

  auto all = connections();
  ASSERT_EQ(all.size(), 1u);
  const auto& c = all[0];
  EXPECT_TRUE(c.well_formed()) << ::testing::PrintToString(c.kinds);
  EXPECT_TRUE(std::regex_match(c.session_id(), kSegmentId)) << c.session_id();
  expect_whole_segment(c);
  EXPECT_EQ(events("stt_final")[0].value["text"], "late but whole");
  expect_no_stream_errors();
}

// The same for a recording: the seconds made while the connection is pending are all sent.
TEST_F(SpeakerStreaming, SlowBackendGetsTheWholeRecording) {
  script({{"handshakeDelayMs", 3000}, {"partialEvery", 1}});
  start(false, "ptt-2", "ptt");
  ASSERT_TRUE(wait_event("continuous-recording-start"));
  play(utterance());
  ASSERT_TRUE(wait_event("recording-progress", 4));
  const Elapsed elapsed = stop_recording();
  ASSERT_TRUE(wait_event("stt_final", 1, std::chrono::seconds(15)));
  ASSERT_TRUE(wait_closed(1));

  auto all = connections();
  ASSERT_EQ(all.size(), 1u);
  const auto& c = all[0];
  EXPECT_TRUE(c.well_formed()) << ::testing::PrintToString(c.kinds);
  EXPECT_EQ(c.session_id(), "ptt-2");
  double seconds = expect_whole_recording(c);
  EXPECT_GE(seconds, 4.0);
  expect_recorded_for(seconds, elapsed);
  EXPECT_EQ(c.partials_sent, c.frame_bytes.size());
  expect_no_stream_errors();
}
