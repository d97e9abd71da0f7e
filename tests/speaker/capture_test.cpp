// The capture task end to end on the fake sound server: segments, sessions, clips and the
// continuous recording's frames and events.
#include "speaker/capture.h"

#include <boost/asio/post.hpp>
#include <future>

#include "tests/speaker/fixture.h"

using namespace pellaro;
using namespace speaker_test;
using platform::audio::FakeAudioSystem;

namespace {

constexpr std::uint32_t kRate = 16000;

json streaming(const std::string& sid = "sid") {
  return {{"access_token", "tok"}, {"session_id", sid}, {"capture_mode", "vad"}};
}

// 1 s silence, `speech_s` of a 440 Hz tone, 1.5 s silence: one utterance.
std::vector<float> utterance(double speech_s = 1.0) {
  return concat({silence(kRate), tone(static_cast<std::size_t>(speech_s * kRate), 440, kRate), silence(kRate * 3 / 2)});
}

// The defaults, but a segment closes after about 1 s of silence at 16 kHz.
json vad_config() {
  VadConfig c;
  c.silence_chunks = 15;
  return json(c);
}

struct CaptureApp : SpeakerApp {
  CaptureApp() {
    audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kRate; });
  }
  void start(json args) {
    args["vadConfig"] = vad_config();
    auto r = app.call("start_system_audio_capture", std::move(args));
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_TRUE(audio->wait_capture(0));
  }
  /// A streaming capture task on `stream`, spawned directly and put in the slot.
  std::shared_ptr<CaptureTask> spawn_task(std::unique_ptr<SpeakerStream> stream) {
    auto task = std::make_shared<CaptureTask>(app.app().runtime().io());
    *state().capture_task.lock() = task;
    VadConfig config;
    config.silence_chunks = 15;
    spawn_capture_task(
        app.app(), task,
        CaptureInputs{std::move(stream), kRate, config, StreamingOptions{"tok", "sid", "vad"}, state().deps()});
    return task;
  }
  bool sessions_finished(std::size_t n) {
    return pump_until([&] {
      auto a = sessions.attempts();
      if (a.size() < n) return false;
      for (const auto& s : a)
        if (s.finish.empty()) return false;
      return true;
    });
  }
};

}  // namespace

TEST(VadCapture, StreamsEachSegmentAsItsOwnSession) {
  CaptureApp t;
  t.start({{"streaming", streaming()}});
  t.feed(concat({utterance(), utterance(0.5)}));
  ASSERT_TRUE(t.sessions_finished(2));
  auto s = t.sessions.attempts();
  ASSERT_EQ(s.size(), 2u);
  for (const auto& one : s) {
    EXPECT_EQ(one.token, "tok");
    EXPECT_EQ(one.mode, "vad");
    EXPECT_EQ(one.finish, "end");
    ASSERT_EQ(one.id.size(), std::string("sid-").size() + 36) << one.id;
    EXPECT_EQ(one.id.substr(0, 4), "sid-");
  }
  EXPECT_NE(s[0].id, s[1].id);
  // Pre-roll frame (12 hops at 16 kHz stay 16 kHz: 2 bytes a sample), then one frame per hop.
  ASSERT_GT(s[0].frames.size(), 2u);
  EXPECT_EQ(s[0].frames[0].size(), 12u * 1024 * 2);
  for (std::size_t i = 1; i < s[0].frames.size(); ++i) EXPECT_EQ(s[0].frames[i].size(), 1024u * 2) << i;
  EXPECT_TRUE(t.wait_event("speech-start", 2));
  EXPECT_TRUE(t.events("speech-detected").empty());
  t.app.call("stop_system_audio_capture");
}

TEST(VadCapture, WithoutStreamingEmitsTrimmedClipsAndDiscardsBlips) {
  CaptureApp t;
  t.start(json::object());
  // A 30 ms blip (2 hops at most) is too short; then a real utterance.
  t.feed(concat({silence(kRate), tone(480, 440, kRate), silence(kRate * 2), utterance()}));
  ASSERT_TRUE(t.wait_event("speech-detected"));
  ASSERT_TRUE(t.wait_event("speech-discarded"));
  EXPECT_EQ(t.events("speech-discarded")[0].value, "Audio too short (likely background noise)");
  EXPECT_EQ(t.events("speech-start").size(), 2u);
  t.app.call("stop_system_audio_capture");
}

TEST(VadCapture, FailedSessionStartCostsOnlyTheTranscription) {
  CaptureApp t;
  t.sessions.fail_with = "Failed to connect to transcription service";
  t.start({{"streaming", streaming()}});
  t.feed(utterance());
  ASSERT_TRUE(t.wait_event("audio-encoding-error"));
  EXPECT_EQ(t.events("audio-encoding-error")[0].value, "Failed to connect to transcription service");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  shell::MainThread::drain();
  EXPECT_TRUE(t.events("speech-detected").empty());
  EXPECT_TRUE(t.events("speech-discarded").empty());
  t.app.call("stop_system_audio_capture");
}

TEST(VadCapture, SlowSessionNeverStopsTheSampleFlowNorLosesHeldFrames) {
  CaptureApp t;
  t.sessions.delay = std::chrono::milliseconds(400);
  t.sessions.queue_room = 4;  // far less than was held during the connect
  t.start({{"streaming", streaming()}});
  t.feed(utterance());  // closed long before the session exists
  ASSERT_TRUE(t.sessions_finished(1));
  auto s = t.sessions.attempts()[0];
  EXPECT_EQ(s.finish, "end");
  EXPECT_EQ(s.frames[0].size(), 12u * 1024 * 2);  // the queued frames arrive in order
  EXPECT_GT(s.frames.size(), 25u);                // pre-roll, about 16 speech and 15 silent hops
  t.app.call("stop_system_audio_capture");
}

TEST(VadCapture, StopEndsACaptureWhoseSessionTakesNoMore) {
  CaptureApp t;
  t.sessions.stall_finish = true;
  t.start({{"streaming", streaming()}});
  t.feed(utterance());
  ASSERT_TRUE(t.pump_until([&] { return t.sessions.stalled() == 1; }));
  // The end waits in the session, not in the capture: the next utterance is still heard.
  t.feed(utterance());
  ASSERT_TRUE(t.wait_event("speech-start", 2));
  EXPECT_TRUE(t.app.call("stop_system_audio_capture").ok);
  ASSERT_TRUE(t.pump_until([&] { return t.audio->live_captures() == 0 && t.capture_slot_empty(); }));
  // A new start runs alone.
  t.start(json::object());
  EXPECT_EQ(t.audio->live_captures(), 1);
  t.app.call("stop_system_audio_capture");
  EXPECT_TRUE(t.pump_until([&] { return t.audio->live_captures() == 0; }));
}

TEST(VadCapture, StreamEndMidSegmentCancelsSilentlyAndFreesTheSlot) {
  CaptureApp t;
  auto audio = t.audio;
  auto stream = SpeakerInput::stream(SpeakerInput::create(*audio, std::nullopt));
  auto shared = stream->shared();
  t.spawn_task(std::move(stream));
  t.feed(concat({silence(kRate / 2), tone(kRate, 440, kRate)}));
  ASSERT_TRUE(t.pump_until([&] { return !t.sessions.attempts().empty(); }));
  shared->should_stop.store(true);
  ASSERT_TRUE(t.pump_until([&] { return t.capture_slot_empty(); }));
  ASSERT_TRUE(t.sessions_finished(1));
  EXPECT_EQ(t.sessions.attempts()[0].finish, "cancel");
  EXPECT_EQ(audio->live_captures(), 0);
  EXPECT_TRUE(t.events("speech-discarded").empty());
  EXPECT_TRUE(t.events("speech-detected").empty());
}

TEST(VadCapture, ACaptureThatNeverWaitedEndsCleanlyWhenItsLastOwnerLetsGo) {
  // Ended before the task's first turn, the capture runs to its end without waiting once;
  // the spawn then takes one more turn of the strand. Here that turn waits behind other
  // work while the last outside owner lets go of the task.
  CaptureApp t;
  auto stream = SpeakerInput::stream(SpeakerInput::create(*t.audio, std::nullopt));
  t.feed(concat({silence(kRate / 2), tone(kRate, 440, kRate)}));
  stream->shared()->should_stop.store(true);
  auto task = t.spawn_task(std::move(stream));
  std::promise<void> go;
  boost::asio::post(task->strand, [ready = go.get_future().share()] { ready.wait_for(std::chrono::seconds(10)); });
  ASSERT_TRUE(t.pump_until([&] { return t.capture_slot_empty(); }));
  task.reset();
  go.set_value();
  ASSERT_TRUE(t.sessions_finished(1));
  EXPECT_EQ(t.sessions.attempts()[0].finish, "cancel");
  EXPECT_EQ(t.audio->live_captures(), 0);
  EXPECT_TRUE(t.events("speech-detected").empty());
}

TEST(VadCapture, ALostStreamEndsTheCaptureWithItsErrorEvent) {
  CaptureApp t;
  t.start(json::object());
  t.feed(silence(kRate / 2));
  t.audio->wait_capture(0)->lose("Entity killed");
  ASSERT_TRUE(t.wait_event("audio-encoding-error"));
  EXPECT_EQ(t.events("audio-encoding-error")[0].value, "System audio capture lost: Entity killed");
  ASSERT_TRUE(t.pump_until([&] { return t.capture_slot_empty() && t.audio->live_captures() == 0; }));
  EXPECT_TRUE(t.app.call("stop_system_audio_capture").ok);
}

namespace {
json continuous_config(std::uint64_t max_secs = 180) {
  VadConfig c;
  c.enabled = false;
  c.max_recording_duration_secs = max_secs;
  return json(c);
}
constexpr std::uint32_t kPttRate = 8000;
}  // namespace

TEST(ContinuousCapture, StreamsWholeSecondsThenEnds) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kPttRate; });
  auto sess = streaming();
  sess["capture_mode"] = "ptt";
  ASSERT_TRUE(t.app.call("start_system_audio_capture", {{"vadConfig", continuous_config()}, {"streaming", sess}}).ok);
  ASSERT_TRUE(t.wait_event("continuous-recording-start"));
  t.clock_offset->store(2000);  // a slow connection counts against the recording
  t.feed(tone(3 * kPttRate, 300, kPttRate));
  ASSERT_TRUE(t.wait_event("recording-progress", 3));
  EXPECT_EQ(t.events("recording-progress")[0].value, 2);
  t.app.call("manual_stop_continuous");
  ASSERT_TRUE(t.wait_event("continuous-recording-stopped"));
  auto s = t.sessions.attempts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, "sid");  // unchanged, no suffix
  EXPECT_EQ(s[0].finish, "end");
  ASSERT_EQ(s[0].frames.size(), 3u);  // no remainder frame
  for (const auto& f : s[0].frames) EXPECT_EQ(f.size(), 32000u);
  EXPECT_TRUE(t.pump_until([&] { return t.capture_slot_empty(); }));
  EXPECT_EQ(t.app.call("get_capture_status").value, true);   // ended by itself
  EXPECT_TRUE(t.app.call("start_system_audio_capture").ok);  // and a new start is accepted
  t.app.call("stop_system_audio_capture");
}

TEST(ContinuousCapture, CancelWithALiveSessionCancelsItAndDeliversNothing) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kPttRate; });
  auto sess = streaming();
  sess["capture_mode"] = "ptt";
  ASSERT_TRUE(t.app.call("start_system_audio_capture", {{"vadConfig", continuous_config()}, {"streaming", sess}}).ok);
  ASSERT_TRUE(t.wait_event("continuous-recording-start"));
  ASSERT_TRUE(t.pump_until([&] { return !t.sessions.attempts().empty(); }));
  t.feed(tone(kPttRate + kPttRate / 2, 300, kPttRate));  // one whole second and a half
  ASSERT_TRUE(t.wait_event("recording-progress"));
  t.app.call("cancel_continuous");
  ASSERT_TRUE(t.wait_event("continuous-recording-stopped"));
  ASSERT_TRUE(t.pump_until([&] { return t.sessions.attempts()[0].finish == "cancel"; }));
  auto s = t.sessions.attempts()[0];
  ASSERT_EQ(s.frames.size(), 1u);  // the whole second; nothing of the partial one
  EXPECT_EQ(s.frames[0].size(), 32000u);
  EXPECT_TRUE(t.events("speech-detected").empty());
  EXPECT_TRUE(t.events("audio-encoding-error").empty());
  t.app.call("stop_system_audio_capture");
}

TEST(ContinuousCapture, OutcomesWithoutStreaming) {
  struct Case {
    const char* name;
    const char* request;  // "manual_stop_continuous" or "cancel_continuous"; null: maximum length
    std::size_t samples;  // fed before the request
    std::vector<std::string> events;
  } cases[] = {
      {"stop before audio",
       "manual_stop_continuous",
       0,
       {"continuous-recording-start", "audio-encoding-error", "continuous-recording-stopped"}},
      {"cancel", "cancel_continuous", 4000, {"continuous-recording-start", "continuous-recording-stopped"}},
      {"stop with audio",
       "manual_stop_continuous",
       4000,
       {"continuous-recording-start", "speech-detected", "continuous-recording-stopped"}},
      {"maximum length",
       nullptr,
       8000 + 2000,
       {"continuous-recording-start", "recording-progress", "speech-detected", "continuous-recording-stopped"}},
  };
  for (const auto& c : cases) {
    SpeakerApp t;
    t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kPttRate; });
    ASSERT_TRUE(t.app.call("start_system_audio_capture", {{"vadConfig", continuous_config(1)}}).ok);
    ASSERT_TRUE(t.wait_event("continuous-recording-start"));
    t.feed(tone(c.samples, 300, kPttRate));
    // At once: what was delivered before the request is kept even when the capture has not
    // taken it yet.
    if (c.request) {
      t.app.call(c.request);
      t.feed(tone(100, 300, kPttRate));  // after the request: never appended
    }
    ASSERT_TRUE(t.wait_event("continuous-recording-stopped")) << c.name;
    std::vector<std::string> names;
    for (const auto& n : t.event_names())
      if (n != "capture-started" && n != "manual-stop-continuous" && n != "cancel-continuous") names.push_back(n);
    EXPECT_EQ(names, c.events) << c.name;
    if (c.samples == 0) {
      EXPECT_EQ(t.events("audio-encoding-error")[0].value, "No audio recorded");
    }
    if (!t.events("speech-detected").empty()) {
      auto b64 = t.events("speech-detected")[0].value.get<std::string>();
      std::size_t kept = std::min<std::size_t>(c.samples, kPttRate);
      EXPECT_EQ(b64.size(), (44 + 2 * kept + 2) / 3 * 4) << c.name;
    }
  }
}

// A capture that lags behind (its strand held, as a busy machine can): a stop keeps every
// sample the device delivered before it and none after it.
TEST(ContinuousCapture, AStopKeepsWhatWasDeliveredBeforeItWhileTheCaptureLags) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kPttRate; });
  ASSERT_TRUE(t.app.call("start_system_audio_capture", {{"vadConfig", continuous_config(1)}}).ok);
  ASSERT_TRUE(t.wait_event("continuous-recording-start"));
  std::shared_ptr<pellaro::CaptureTask> task = *t.state().capture_task.lock();
  ASSERT_TRUE(task);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  boost::asio::post(task->strand, [&held, released] {
    held = true;
    released.wait();
  });
  ASSERT_TRUE(t.pump_until([&] { return held.load(); }));
  // The capture's wait for a sample times out meanwhile: it resumes with that timeout and
  // finds the samples in the ring.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  t.feed(tone(4000, 300, kPttRate));
  ASSERT_TRUE(t.app.call("manual_stop_continuous").ok);
  t.feed(tone(100, 300, kPttRate));  // after the stop
  release.set_value();

  ASSERT_TRUE(t.wait_event("continuous-recording-stopped"));
  ASSERT_EQ(t.events("speech-detected").size(), 1u);
  auto b64 = t.events("speech-detected")[0].value.get<std::string>();
  EXPECT_EQ(b64.size(), (44 + 2 * 4000 + 2) / 3 * 4);
  EXPECT_TRUE(t.events("audio-encoding-error").empty());
}

TEST(ContinuousCapture, AbortedRecordingSendsNothingMore) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = kPttRate; });
  ASSERT_TRUE(t.app.call("start_system_audio_capture", {{"vadConfig", continuous_config()}}).ok);
  ASSERT_TRUE(t.wait_event("continuous-recording-start"));
  t.feed(tone(4000, 300, kPttRate));
  EXPECT_TRUE(t.app.call("stop_system_audio_capture").ok);
  ASSERT_TRUE(t.wait_event("capture-stopped"));
  EXPECT_TRUE(t.pump_until([&] { return t.audio->live_captures() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  shell::MainThread::drain();
  EXPECT_TRUE(t.events("continuous-recording-stopped").empty());
  EXPECT_TRUE(t.events("speech-detected").empty());
}
