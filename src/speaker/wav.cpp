/*
 * Adjusts sample levels, and turns a clip into a base64 WAV sent out as an event.
 * `emit_speech_detected` checks its input, encodes it with `encode_wav_pcm16` and emits the
 * result, returning an error text when the rate or the buffer is unfit. The noise gate and the
 * level normaliser work on copies, so the caller's samples stay as they were.
 */
#include "speaker/wav.h"

#include <algorithm>
#include <cmath>

#include "shell/log.h"
#include "stt_streaming/wire.h"

namespace pellaro {

std::vector<float> apply_noise_gate(std::span<const float> samples, float threshold) {
  std::vector<float> out(samples.begin(), samples.end());
  for (float& s : out) {
    float a = std::fabs(s);
    // The factor is the cube root of the sample's share of the threshold, so it nears 1 at the
    // threshold and leaves no step: at 0.008, a sample of 0.001 becomes 0.0005. A threshold of 0
    // matches nothing, so it never divides.
    if (a < threshold) s = s * powf(a / threshold, 0.33333334f);
  }
  return out;
}

std::vector<float> normalize_audio_level(std::span<const float> samples, float target_rms) {
  std::vector<float> out(samples.begin(), samples.end());
  if (out.empty()) return out;
  float sum = 0.0f;
  for (float s : out) sum += s * s;
  float rms = std::sqrt(sum / static_cast<float>(out.size()));
  // Near-silence is returned as it is, which also keeps a zero level out of the division below.
  if (rms < 0.001f) return out;
  float gain = std::min(target_rms / rms, 10.0f);
  for (float& s : out) {
    float y = gain * s;
    float a = std::fabs(y);
    if (a > 1.0f) y = std::copysign(1.0f - std::exp(-a), y);
    s = y;
  }
  return out;
}

namespace {
std::uint8_t* put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
  return p;
}
std::uint8_t* put_u16(std::uint8_t* p, std::uint16_t v) {
  *p++ = static_cast<std::uint8_t>(v);
  *p++ = static_cast<std::uint8_t>(v >> 8);
  return p;
}
std::uint8_t* put_tag(std::uint8_t* p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(tag[i]);
  return p;
}

std::int16_t to_pcm16(float s) {
  // NaN would pass through the clamp, and casting it to an integer is undefined.
  if (std::isnan(s)) return 0;
  float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
  auto v = static_cast<std::int32_t>(scaled);  // truncates towards zero
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}
}  // namespace

std::vector<std::uint8_t> encode_wav_pcm16(std::uint32_t rate, std::span<const float> samples) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> b(44 + samples.size() * 2);
  std::uint8_t* p = b.data();
  p = put_tag(p, "RIFF");
  // This size counts the bytes after the field itself: 3 samples make 6 data bytes, so 42 here and
  // 50 in all.
  p = put_u32(p, 36 + data_size);
  p = put_tag(p, "WAVE");
  p = put_tag(p, "fmt ");
  p = put_u32(p, 16);
  p = put_u16(p, 1);  // integer PCM
  p = put_u16(p, 1);  // mono
  p = put_u32(p, rate);
  p = put_u32(p, rate * 2);
  p = put_u16(p, 2);
  p = put_u16(p, 16);
  p = put_tag(p, "data");
  p = put_u32(p, data_size);
  for (float s : samples) p = put_u16(p, static_cast<std::uint16_t>(to_pcm16(s)));
  return b;
}

std::optional<std::string> emit_speech_detected(shell::App& app, std::uint32_t rate, std::span<const float> samples) {
  if (rate < 8000 || rate > 96000) {
    shell::log::error("Invalid sample rate: " + std::to_string(rate));
    return "Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz";
  }
  if (samples.empty()) return std::string("Empty audio buffer");
  auto wav = encode_wav_pcm16(rate, samples);
  app.emit("speech-detected", base64_encode(wav));
  return std::nullopt;
}

}  // namespace pellaro
