/*
 * Checks the stages that turn captured float samples into a speech clip: the noise gate, level
 * normalisation, 16-bit WAV encoding and the event that carries the WAV as base64 text. The first
 * three stages are called directly with small inputs whose results can be worked out by hand. The
 * last test runs inside the app, because the clip arrives as an event, and decodes the text again
 * to compare sizes.
 */
#include <cmath>

#include "speaker/wav.h"
#include "tests/speaker/fixture.h"

using namespace pellaro;

namespace {

// Gathers six bits a character and emits a byte once eight are there. "QQ==" gives 12 bits, so one
// byte, and the four bits left over are dropped.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    return c == '+' ? 62 : c == '/' ? 63 : -1;
  };
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    // Skips the "=" padding and anything else outside the alphabet.
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // Older bits stay in acc above the wanted byte; the cast cuts them off.
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// Little-endian, as WAV stores its numbers. The caller must make sure that i + 3 is inside the
// buffer. The top byte is widened first, since shifting it as an int could reach the sign bit.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t i) {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (static_cast<std::uint32_t>(b[i + 3]) << 24);
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t i) { return b[i] | (b[i + 1] << 8); }

}  // namespace

TEST(NoiseGate, ExpandsQuietSamplesOnly) {
  const float t = 0.004f;
  struct Case {
    float in, expected;
  } cases[] = {
      {t, t},             // at the threshold: unchanged
      {-t / 8, -t / 16},  // a cube root of 1/8
      {0.5f, 0.5f},       // loud: unchanged
      {0.0f, 0.0f},
      {t / 1000, t / 10000},  // keeps a tenth
  };
  // Below the threshold the gain is the cube root of |in| / t: t / 8 gets gain 1/2 and becomes t /
  // 16, with its sign kept.
  for (const auto& c : cases) {
    auto out = apply_noise_gate(std::vector<float>{c.in}, t);
    EXPECT_NEAR(out[0], c.expected, 1e-7) << c.in;
  }
  auto nan = apply_noise_gate(std::vector<float>{NAN}, t);
  EXPECT_TRUE(std::isnan(nan[0]));
  std::vector<float> input{0.001f, -0.002f};
  EXPECT_EQ(apply_noise_gate(input, 0.0f), input);  // threshold 0 changes nothing
}

TEST(Normalize, GainIsCappedAndLimitedSoftly) {
  // Below rms 0.001: unchanged.
  EXPECT_EQ(normalize_audio_level(std::vector<float>(100, 0.0005f), 0.1f), std::vector<float>(100, 0.0005f));
  // rms 0.005 would want 20x; capped at 10.
  auto out = normalize_audio_level(std::vector<float>(100, 0.005f), 0.1f);
  EXPECT_FLOAT_EQ(out[0], 0.05f);
  // With gain 10: 0.1 becomes exactly 1.0 (not limited), 0.2 is limited to 1 - e^-2.
  std::vector<float> mixed(1000, 0.005f);  // rms about 0.0087: the gain is capped at 10
  // The squares sum to 0.01 + 0.04 + 998 * 0.000025, about 0.075; the rms of 0.0087 would want a
  // gain of 11.5.
  mixed[0] = 0.1f;
  mixed[1] = -0.2f;
  auto limited = normalize_audio_level(mixed, 0.1f);
  EXPECT_EQ(limited[0], 1.0f);
  EXPECT_NEAR(limited[1], -(1.0f - std::exp(-2.0f)), 1e-6);
  EXPECT_TRUE(normalize_audio_level({}, 0.1f).empty());
}

TEST(Wav, HeaderAndSamples) {
  auto wav = encode_wav_pcm16(16000, std::vector<float>{1.5f, -1.5f, 0.5f, -0.5f, 0.0f});
  ASSERT_EQ(wav.size(), 44u + 2 * 5);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 54 - 8 = 46.
  EXPECT_EQ(u32_at(wav, 4), 36u + 10);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
  EXPECT_EQ(u16_at(wav, 22), 1);  // mono
  EXPECT_EQ(u32_at(wav, 24), 16000u);
  EXPECT_EQ(u32_at(wav, 28), 32000u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(u32_at(wav, 40), 10u);
  // Samples are clamped to 1 either way, then scaled by 32767 and cut toward zero: 16383.5 gives
  // 16383, and -1.5 gives -32767, not -32768.
  std::int16_t expected[] = {32767, -32767, 16383, -16383, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<std::int16_t>(u16_at(wav, 44 + 2 * i)), expected[i]) << i;
}

TEST(SpeechClip, RateIsCheckedBeforeEmptinessAndClipDecodes) {
  speaker_test::SpeakerApp t;
  struct Case {
    std::uint32_t rate;
    std::size_t n;
    std::optional<std::string> error;
  } cases[] = {
      {7999, 0, "Invalid sample rate: 7999. Expected 8000-96000 Hz"},
      {96001, 10, "Invalid sample rate: 96001. Expected 8000-96000 Hz"},
      {8000, 0, "Empty audio buffer"},
      {8000, 3, std::nullopt},
      {96000, 7, std::nullopt},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    auto error = emit_speech_detected(t.app.app(), c.rate, std::vector<float>(c.n, 0.25f));
    EXPECT_EQ(error, c.error) << c.rate;
    if (!error) ++sent;
  }
  ASSERT_TRUE(t.wait_event("speech-detected", sent));
  auto clips = t.events("speech-detected");
  // Clips arrive in the order sent, so the first is the one of 3 samples.
  EXPECT_EQ(base64_decode(clips[0].value.get<std::string>()).size(), 44u + 2 * 3);
  EXPECT_EQ(base64_decode(clips[1].value.get<std::string>()).size(), 44u + 2 * 7);
}
