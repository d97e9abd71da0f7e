/*
 * Reads and writes the capture settings and streaming options as JSON, checks the settings'
 * ranges, and hands out the dependencies that the audio commands run with. Reading goes in two
 * stages: `fields_of` finds every field of a record, then a typed reader converts each one or
 * throws `std::invalid_argument`. The dependencies are built on first use under a mutex and given
 * out as copies.
 */
#include "speaker/state.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "shell/args.h"

namespace pellaro {

namespace {

// The order is part of the format: `from_json` picks fields by index, and a settings array is read
// by position. Moving a key means moving its index there too.
constexpr std::array<const char*, 9> kVadKeys = {"enabled",
                                                 "hop_size",
                                                 "sensitivity_rms",
                                                 "peak_threshold",
                                                 "silence_chunks",
                                                 "min_speech_chunks",
                                                 "pre_speech_chunks",
                                                 "noise_gate_threshold",
                                                 "max_recording_duration_secs"};
constexpr std::array<const char*, 3> kStreamingKeys = {"access_token", "session_id", "capture_mode"};

// Being `[[noreturn]]` lets `read_u64` end with this call and no return value.
[[noreturn]] void type_error(const shell::json& v, const std::string& expected) {
  throw std::invalid_argument("invalid type: " + shell::detail::describe_json(v) + ", expected " + expected);
}

// The record's fields in order, from an object (by key) or an array (by position).
template <std::size_t N>
std::array<const shell::json*, N> fields_of(const shell::json& j, const std::array<const char*, N>& keys,
                                            const std::string& record) {
  // The pointers refer into `j`, so they are valid only as long as it is.
  std::array<const shell::json*, N> out{};
  if (j.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = j.find(keys[i]);
      // The first absent key in list order is the one reported; extra keys in the object are
      // ignored.
      if (it == j.end()) throw std::invalid_argument(std::string("missing field `") + keys[i] + "`");
      out[i] = &*it;
    }
  } else if (j.is_array()) {
    // The length must match exactly: eight elements for the settings fail with "invalid length 8,
    // expected struct VadConfig with 9 elements".
    if (j.size() != N)
      throw std::invalid_argument("invalid length " + std::to_string(j.size()) + ", expected " + record + " with " +
                                  std::to_string(N) + " elements");
    for (std::size_t i = 0; i < N; ++i) out[i] = &j[i];
  } else {
    type_error(j, record);
  }
  return out;
}

bool read_bool(const shell::json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}

float read_f32(const shell::json& v) {
  // Whole numbers are accepted too, so 1 reads as 1.0.
  if (!v.is_number()) type_error(v, "f32");
  return static_cast<float>(v.get<double>());
}

std::uint64_t read_u64(const shell::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // Only signed values get here. -1 is refused as a value, while 3.0 is a floating-point number
  // and falls through to the type error.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) throw std::invalid_argument("invalid value: integer `" + v.dump() + "`, expected u64");
    return static_cast<std::uint64_t>(i);
  }
  type_error(v, "u64");
}

std::string read_string(const shell::json& v) {
  if (!v.is_string()) type_error(v, "a string");
  return v.get<std::string>();
}

// The double whose shortest text is the float's shortest text, so JSON shows 0.012.
double shortest(float f) {
  char buf[32];
  // Widening 0.012f directly would give about 0.0120000001; going through the text "0.012" gives
  // the double nearest to 0.012. `to_chars` writes no terminator, which `strtod` needs.
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  *r.ptr = '\0';
  return std::strtod(buf, nullptr);
}

template <class J>
J vad_json(const VadConfig& c) {
  J j = J::object();
  j["enabled"] = c.enabled;
  j["hop_size"] = c.hop_size;
  j["sensitivity_rms"] = shortest(c.sensitivity_rms);
  j["peak_threshold"] = shortest(c.peak_threshold);
  j["silence_chunks"] = c.silence_chunks;
  j["min_speech_chunks"] = c.min_speech_chunks;
  j["pre_speech_chunks"] = c.pre_speech_chunks;
  j["noise_gate_threshold"] = shortest(c.noise_gate_threshold);
  j["max_recording_duration_secs"] = c.max_recording_duration_secs;
  return j;
}

}  // namespace

void from_json(const shell::json& j, VadConfig& c) {
  auto f = fields_of(j, kVadKeys, "struct VadConfig");
  // Filled on the side and assigned at the end, so a field that throws leaves `c` unchanged.
  VadConfig out;
  out.enabled = read_bool(*f[0]);
  out.hop_size = read_u64(*f[1]);
  out.sensitivity_rms = read_f32(*f[2]);
  out.peak_threshold = read_f32(*f[3]);
  out.silence_chunks = read_u64(*f[4]);
  out.min_speech_chunks = read_u64(*f[5]);
  out.pre_speech_chunks = read_u64(*f[6]);
  out.noise_gate_threshold = read_f32(*f[7]);
  out.max_recording_duration_secs = read_u64(*f[8]);
  c = out;
}

void to_json(shell::json& j, const VadConfig& c) { j = vad_json<shell::json>(c); }
shell::ordered_json to_ordered_json(const VadConfig& c) { return vad_json<shell::ordered_json>(c); }

std::optional<std::string> vad_config_violation(const VadConfig& c) {
  // Written as a negated range so that NaN, for which both comparisons are false, is refused as
  // well. 0.0 and 1.0 pass.
  if (!(c.sensitivity_rms >= 0.0f && c.sensitivity_rms <= 1.0f)) return "Invalid sensitivity_rms: must be 0.0-1.0";
  // 3600 itself passes, 3601 does not.
  if (c.max_recording_duration_secs > 3600) return "Invalid max_recording_duration_secs: must be <= 3600 (1 hour)";
  return std::nullopt;
}

void from_json(const shell::json& j, StreamingOptions& o) {
  auto f = fields_of(j, kStreamingKeys, "struct StreamingOptions");
  // The braces evaluate left to right, so the first bad field in key order is reported, and `o`
  // changes only when all three are read.
  o = StreamingOptions{read_string(*f[0]), read_string(*f[1]), read_string(*f[2])};
}

void to_json(shell::json& j, const StreamingOptions& o) {
  j = shell::json{{"access_token", o.access_token}, {"session_id", o.session_id}, {"capture_mode", o.capture_mode}};
}

AudioDeps AudioDeps::defaults(std::shared_ptr<platform::audio::AudioSystem> audio) {
  AudioDeps d;
  d.audio = std::move(audio);
  d.start_session = transcription_session_starter();
  d.now = [] { return std::chrono::steady_clock::now(); };
  return d;
}

AudioDeps AudioState::deps() const {
  // Defaults are made only if nothing was set before the first call. The caller gets a copy and
  // works on it without holding the mutex.
  std::lock_guard lock(deps_mutex_);
  if (!deps_) deps_ = AudioDeps::defaults(audio_);
  return *deps_;
}

void AudioState::set_deps(AudioDeps deps) {
  std::lock_guard lock(deps_mutex_);
  // Affects later `deps()` calls only; copies already handed out keep the former values.
  deps_ = std::move(deps);
}

}  // namespace pellaro
