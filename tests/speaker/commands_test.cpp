/*
 * Runs the speaker commands through the app against a scripted fake sound server and checks their
 * replies, events, stored settings and what is left open on the server. A script change stays in
 * force until a later one replaces it, so the steps within a test depend on their order: a failure
 * is set, observed, then lifted. Stored VAD settings also carry over from one command to the next,
 * and a start without its own settings uses them. While one capture runs, a further start is
 * refused, so tests stop theirs before starting again.
 */
#include "speaker/commands.h"

#include "speaker/capture.h"
#include "speaker/devices.h"
#include "tests/speaker/fixture.h"

using namespace pellaro;
using platform::audio::FakeAudioSystem;
using shell::json;
using speaker_test::SpeakerApp;

namespace {

json vad_json(const VadConfig& c) { return json(c); }

// Checks answered as well, so a call that got no reply cannot pass for a success.
bool ok_null(const pellaro::testing::Reply& r) { return r.answered && r.ok && r.value.is_null(); }

}  // namespace

TEST(AudioDevices, ListsWithFallBacksInFieldOrder) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) {
    // The two numbers are the input and output sides: "empty-in" has 0 inputs and so appears in
    // the output list only. The second device has neither id nor name and has to get the fallback
    // texts.
    s.devices = {{"both", "Both Ways", 2, 2}, {std::nullopt, std::nullopt, 1, 1}, {"empty-in", "Empty", 0, 1}};
    s.default_output = "both";
    s.default_input_error = "unreadable";
  });
  auto outputs = list_audio_devices(*t.audio, platform::audio::Scope::output);
  // Compared as text, because the order of the fields is part of what is checked.
  EXPECT_EQ(to_ordered_json(outputs).dump(),
            R"([{"id":"both","name":"Both Ways","is_default":true},)"
            R"({"id":"macos_output_unknown","name":"Unknown Device","is_default":false},)"
            R"({"id":"empty-in","name":"Empty","is_default":false}])");
  auto inputs = t.app.call("get_input_devices");
  ASSERT_TRUE(inputs.ok) << inputs.value;
  // The default input could not be read. That does not fail the listing; it just leaves no device
  // marked as default.
  EXPECT_EQ(inputs.value, json::parse(R"([{"id":"both","name":"Both Ways","is_default":false},
                                         {"id":"macos_input_unknown","name":"Unknown Device","is_default":false}])"));

  // The scripted devices are still there, but an error from the server has to fail the command
  // rather than give a partial or empty list.
  t.audio->script([](FakeAudioSystem::Script& s) { s.devices_error = "server gone"; });
  auto failed = t.app.call("get_output_devices");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "Failed to get output devices: server gone");
}

TEST(AudioDevices, ServerCallsNeverRunOnTheMainThread) {
  SpeakerApp t;
  // Atomic, because the hook runs on threads other than the main one.
  std::atomic<int> calls{0}, on_main{0};
  t.audio->script([&](FakeAudioSystem::Script& s) {
    s.on_server_call = [&] {
      ++calls;
      if (shell::MainThread::is_current()) ++on_main;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow server
    };
  });
  for (const char* command : {"get_input_devices", "get_output_devices", "get_audio_sample_rate",
                              "check_system_audio_access"}) {
    int before = calls;
    auto r = t.app.call(command);
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    // Shows that the command did reach the server; without this, the zero for on_main could come
    // from a hook that was never called.
    EXPECT_GT(calls - before, 0) << command;
  }
  EXPECT_EQ(on_main, 0);
  // The hook refers to locals that are destroyed before t, so it is removed while they still
  // exist.
  t.audio->script([](FakeAudioSystem::Script& s) { s.on_server_call = nullptr; });
}

TEST(AudioAccess, ProbeCheckAndRequest) {
  SpeakerApp t;
  t.audio->script([](FakeAudioSystem::Script& s) { s.rates["fake-out"] = 44100.7; });
  auto rate = t.app.call("get_audio_sample_rate");
  ASSERT_TRUE(rate.ok) << rate.value;
  // The fraction is cut off, not rounded: 44100.7 gives 44100, not 44101.
  EXPECT_EQ(rate.value, 44100);
  EXPECT_EQ(t.audio->live_captures(), 0);  // stopped before the answer
  EXPECT_EQ(t.audio->live_taps(), 0);
  EXPECT_EQ(t.app.call("check_system_audio_access").value, true);
  EXPECT_TRUE(ok_null(t.app.call("request_system_audio_access")));
  EXPECT_EQ(t.audio->settings_opened(), 1);

  t.audio->script([](FakeAudioSystem::Script& s) {
    s.tap_error = "refused";
    s.settings_error = "There is no sound settings program to open";
  });
  // For the check, a refused tap is an answer, false; for the sample rate below, the same refusal
  // is an error with its reason.
  EXPECT_EQ(t.app.call("check_system_audio_access").value, false);
  EXPECT_EQ(t.app.call("get_audio_sample_rate").value, "Failed to access system audio: refused");
  auto request = t.app.call("request_system_audio_access");
  EXPECT_FALSE(request.ok);
  EXPECT_EQ(request.value, "There is no sound settings program to open");
}

TEST(VadSettings, DefaultsBoundsAndReading) {
  SpeakerApp t;
  EXPECT_EQ(
      to_ordered_json(VadConfig{}).dump(),
      R"({"enabled":true,"hop_size":1024,"sensitivity_rms":0.012,"peak_threshold":0.035,"silence_chunks":45,)"
      R"("min_speech_chunks":7,"pre_speech_chunks":12,"noise_gate_threshold":0.003,"max_recording_duration_secs":180})");
  auto got = t.app.call("get_vad_config");
  EXPECT_EQ(got.value, vad_json(VadConfig{}));
  // Guards the short form of the number: a float of 0.012 widened to double would print as
  // 0.01200000010...
  EXPECT_EQ(got.value["sensitivity_rms"].dump(), "0.012");

  struct Case {
    float rms;
    std::uint64_t max_secs;
    std::optional<std::string> error;
  } cases[] = {
      {0.0f, 180, std::nullopt},
      {1.0f, 3600, std::nullopt},
      {1.01f, 180, "Invalid sensitivity_rms: must be 0.0-1.0"},
      {-0.1f, 180, "Invalid sensitivity_rms: must be 0.0-1.0"},
      {0.5f, 3601, "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)"},
      {2.0f, 9999, "Invalid sensitivity_rms: must be 0.0-1.0"},  // only the first is reported
  };
  for (const auto& c : cases) {
    VadConfig config;
    config.sensitivity_rms = c.rms;
    config.max_recording_duration_secs = c.max_secs;
    // A zero hop is stored without complaint here; it is the start of a capture that refuses it.
    config.hop_size = 0;  // not checked here
    // Read before each update, so that a refused one can be shown to leave the stored settings,
    // those of the last accepted case, untouched.
    auto before = t.app.call("get_vad_config").value;
    auto r = t.app.call("update_vad_config", {{"config", vad_json(config)}});
    if (c.error) {
      EXPECT_EQ(r.value, *c.error);
      EXPECT_EQ(t.app.call("get_vad_config").value, before);
    } else {
      EXPECT_TRUE(ok_null(r)) << r.value;
      EXPECT_EQ(t.app.call("get_vad_config").value, vad_json(config));
    }
  }

  // Unknown fields are ignored.
  auto extra = vad_json(VadConfig{});
  extra["tenth"] = 1;
  EXPECT_TRUE(ok_null(t.app.call("update_vad_config", {{"config", extra}})));
  auto missing = vad_json(VadConfig{});
  // With two fields gone, the error names just the first in field order, enabled.
  missing.erase("enabled");
  missing.erase("hop_size");
  EXPECT_EQ(t.app.call("update_vad_config", {{"config", missing}}).value,
            "invalid args `config` for command `update_vad_config`: missing field `enabled`");
  EXPECT_EQ(t.app.call("update_vad_config", {{"config", "x"}}).value,
            "invalid args `config` for command `update_vad_config`: invalid type: string \"x\", expected struct "
            "VadConfig");
  // The poison is reported once, to the next command that takes the lock, and is cleared by that.
  t.state().vad_config.poison();
  EXPECT_EQ(t.app.call("get_vad_config").value, "Failed to get VAD config: poisoned lock: another task failed inside");
  EXPECT_TRUE(t.app.call("get_vad_config").ok);  // the next holder takes it over
  // Settings may also come as an array of the nine values in field order, so 512 lands in
  // hop_size.
  json as_array = json::array({false, 512, 0.5, 0.1, 3, 2, 1, 0.0, 60});
  EXPECT_TRUE(ok_null(t.app.call("update_vad_config", {{"config", as_array}})));
  EXPECT_EQ(t.app.call("get_vad_config").value["hop_size"], 512);
}

TEST(CaptureCommands, OverlappingStartsGiveOneCapture) {
  SpeakerApp t;
  std::vector<std::shared_ptr<pellaro::testing::Reply>> replies;
  // All eight starts are dispatched before any reply is waited for, so that they can overlap.
  for (int i = 0; i < 8; ++i) {
    auto reply = std::make_shared<pellaro::testing::Reply>();
    replies.push_back(reply);
    t.app.app().dispatch("start_system_audio_capture", json::object(), "main", [reply](bool ok, const json& v) {
      // The result is handed to the main thread instead of being written from whichever thread
      // answers. The lambdas share ownership of the reply, so a late answer still has a place to
      // go.
      shell::MainThread::post([reply, ok, v] {
        reply->answered = true;
        reply->ok = ok;
        reply->value = v;
      });
    });
  }
  ASSERT_TRUE(t.pump_until([&] {
    for (auto& r : replies)
      if (!r->answered) return false;
    return true;
  }));
  int ok = 0, busy = 0;
  for (auto& r : replies) {
    if (r->ok) ++ok;
    if (!r->ok && r->value == "Capture already running") ++busy;
    // Any other outcome is reported with its text, which the two counts alone would not show.
    if (!r->ok && r->value != "Capture already running") ADD_FAILURE() << r->answered << " " << r->value;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(busy, 7);
  EXPECT_EQ(t.audio->live_captures(), 1);
  EXPECT_EQ(t.app.call("get_capture_status").value, true);

  EXPECT_TRUE(ok_null(t.app.call("stop_system_audio_capture")));
  // The stop may answer before the device capture has ended, hence the wait.
  EXPECT_TRUE(t.pump_until([&] { return t.audio->live_captures() == 0; }));
  EXPECT_EQ(t.app.call("get_capture_status").value, false);
  EXPECT_TRUE(ok_null(t.app.call("start_system_audio_capture")));  // free again
  t.app.call("stop_system_audio_capture");
}

TEST(CaptureCommands, SampleRateBounds) {
  struct Case {
    double rate;
    bool ok;
  } cases[] = {{7999, false}, {8000, true}, {96000, true}, {96001, false}};
  for (const auto& c : cases) {
    // A new app for each rate, so no case inherits a running capture or a script.
    SpeakerApp t;
    t.audio->script([&](FakeAudioSystem::Script& s) { s.rates["fake-out"] = c.rate; });
    auto r = t.app.call("start_system_audio_capture");
    // Cast to int first: to_string on the double would give "7999.000000", which the message does
    // not contain.
    auto rate = std::to_string(static_cast<int>(c.rate));
    if (c.ok) {
      EXPECT_TRUE(ok_null(r)) << r.value;
      ASSERT_TRUE(t.wait_event("capture-started"));
      EXPECT_EQ(t.events("capture-started")[0].value, static_cast<int>(c.rate));
      t.app.call("stop_system_audio_capture");
    } else {
      EXPECT_EQ(r.value, "Invalid sample rate: " + rate + ". Expected 8000-96000 Hz");
      // A refused rate must leave nothing behind: no running status, an empty slot and no live
      // capture, or the next start would be turned away.
      EXPECT_EQ(t.app.call("get_capture_status").value, false);
      EXPECT_TRUE(t.capture_slot_empty());
      EXPECT_EQ(t.audio->live_captures(), 0);
    }
  }
}

TEST(CaptureCommands, StartArgumentsAndFailures) {
  SpeakerApp t;
  VadConfig given;
  given.silence_chunks = 9;
  // A failing device keeps the given settings.
  t.audio->script([](FakeAudioSystem::Script& s) { s.tap_error = "busy"; });
  auto r = t.app.call("start_system_audio_capture", {{"vadConfig", vad_json(given)}, {"deviceId", "default"}});
  EXPECT_EQ(r.value, "Failed to access system audio: busy");
  // The settings are stored before the device is opened, so the failure does not undo them.
  EXPECT_EQ(t.app.call("get_vad_config").value, vad_json(given));
  EXPECT_TRUE(t.capture_slot_empty());

  // A given configuration is checked like update_vad_config, and needs a hop of one sample.
  t.audio->script([](FakeAudioSystem::Script& s) { s.tap_error.reset(); });
  VadConfig zero_hop;
  zero_hop.hop_size = 0;
  VadConfig too_long;
  // 2147483648 seconds, far above the limit of 3600.
  too_long.max_recording_duration_secs = 1u << 31;
  EXPECT_EQ(t.app.call("start_system_audio_capture", {{"vadConfig", vad_json(zero_hop)}}).value,
            "Invalid hop_size: must be at least 1");
  EXPECT_EQ(t.app.call("start_system_audio_capture", {{"vadConfig", vad_json(too_long)}}).value,
            "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)");
  // Both refusals came before anything was stored or opened: the settings are still those with 9
  // silence chunks, and no capture was ever started.
  EXPECT_EQ(t.app.call("get_vad_config").value, vad_json(given));
  EXPECT_EQ(t.audio->captures_started(), 0u);

  // A zero hop stored by update_vad_config is refused by the start that would use it.
  ASSERT_TRUE(ok_null(t.app.call("update_vad_config", {{"config", vad_json(zero_hop)}})));
  // No settings are passed here, so this shows that the start checks the stored ones too.
  EXPECT_EQ(t.app.call("start_system_audio_capture").value, "Invalid hop_size: must be at least 1");
  EXPECT_TRUE(t.capture_slot_empty());
  EXPECT_EQ(t.audio->live_captures(), 0);
  EXPECT_FALSE(t.app.call("get_capture_status").value.get<bool>());
  // Puts usable settings back; with the zero hop still stored, the successful start further down
  // would be refused.
  ASSERT_TRUE(ok_null(t.app.call("update_vad_config", {{"config", vad_json(given)}})));

  auto bad_streaming = t.app.call("start_system_audio_capture", {{"streaming", {{"access_token", "t"}}}});
  EXPECT_EQ(bad_streaming.value,
            "invalid args `streaming` for command `start_system_audio_capture`: missing field `session_id`");

  // An unknown device id falls back to the default output.
  EXPECT_TRUE(ok_null(t.app.call("start_system_audio_capture", {{"deviceId", "nope"}, {"vadConfig", nullptr}})));
  EXPECT_EQ(t.audio->tapped_outputs().back(), "fake-out");
  EXPECT_EQ(t.app.call("start_system_audio_capture").value, "Capture already running");
  EXPECT_EQ(t.app.call("get_vad_config").value, vad_json(given));
  t.app.call("stop_system_audio_capture");
}

TEST(CaptureCommands, IdleStopStillAnnouncesAndContinuousEventsAreHeard) {
  SpeakerApp t;
  // Nothing is running, yet the stop succeeds and sends its event, so a listener hears the same
  // thing in either case.
  EXPECT_TRUE(ok_null(t.app.call("stop_system_audio_capture")));
  ASSERT_TRUE(t.wait_event("capture-stopped"));
  EXPECT_TRUE(t.events("capture-stopped")[0].value.is_null());
  int heard = 0;
  t.app.app().listen("cancel-continuous", [&](const json&) { ++heard; });
  EXPECT_TRUE(ok_null(t.app.call("cancel_continuous")));
  EXPECT_TRUE(ok_null(t.app.call("manual_stop_continuous")));
  // Both commands succeed with no recording running, but just the cancel raises this event; the
  // manual stop must not add a second.
  EXPECT_EQ(heard, 1);
}
