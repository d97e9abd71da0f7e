// Managed state of the system-audio capture, its records, and the parts a test swaps out
// (sound server, transcription session starter, waits and clock).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/guarded.h"
#include "platform/audio/audio.h"
#include "shell/json.h"
#include "speaker/session_link.h"

namespace pellaro {

struct VadConfig {
  bool enabled = true;
  std::uint64_t hop_size = 1024;
  float sensitivity_rms = 0.012f;
  float peak_threshold = 0.035f;
  std::uint64_t silence_chunks = 45;
  std::uint64_t min_speech_chunks = 7;
  std::uint64_t pre_speech_chunks = 12;
  float noise_gate_threshold = 0.003f;
  std::uint64_t max_recording_duration_secs = 180;
  bool operator==(const VadConfig&) const = default;
};

/// All nine keys required (object or array of nine); other keys ignored.
void from_json(const shell::json& j, VadConfig& c);
/// Floats in their shortest single-precision text (0.012, not 0.012000000104308128).
void to_json(shell::json& j, const VadConfig& c);
/// The same in field order.
shell::ordered_json to_ordered_json(const VadConfig& c);
/// The rules of `update_vad_config`: the first broken one's text, or nothing.
std::optional<std::string> vad_config_violation(const VadConfig& c);

struct StreamingOptions {
  std::string access_token;
  std::string session_id;
  std::string capture_mode;
  bool operator==(const StreamingOptions&) const = default;
};
void from_json(const shell::json& j, StreamingOptions& o);
void to_json(shell::json& j, const StreamingOptions& o);

struct CaptureTimings {
  std::chrono::milliseconds stop_after_abort{300};
  std::chrono::milliseconds stop_before_event{200};
  std::chrono::milliseconds continuous_event{20};
  std::chrono::milliseconds continuous_poll{10};
  /// An idle voice-activity capture looks up this often even without samples.
  std::chrono::milliseconds idle_poll{1000};
};

/// What a capture is built from; the real parts by default.
struct AudioDeps {
  std::shared_ptr<platform::audio::AudioSystem> audio;
  SessionStarter start_session;
  CaptureTimings timings;
  std::function<std::chrono::steady_clock::time_point()> now;
  /// `audio` (the platform's sound server), the transcription session, the real waits and clock.
  static AudioDeps defaults(std::shared_ptr<platform::audio::AudioSystem> audio);
};

/// Handle of the running capture task (defined in speaker/capture.h).
struct CaptureTask;

struct AudioState {
  explicit AudioState(std::shared_ptr<platform::audio::AudioSystem> audio) : audio_(std::move(audio)) {}

  Guarded<std::shared_ptr<CaptureTask>> capture_task;
  Guarded<VadConfig> vad_config;
  Guarded<bool> is_capturing;

  AudioDeps deps() const;
  void set_deps(AudioDeps deps);

 private:
  std::shared_ptr<platform::audio::AudioSystem> audio_;
  mutable std::mutex deps_mutex_;
  mutable std::optional<AudioDeps> deps_;  // made on first use: nothing connects at start-up
};

}  // namespace pellaro
