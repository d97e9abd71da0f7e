#include "stt_streaming/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace pellaro {
namespace {

TEST(DeriveSttWsUrl, AddressTable) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://api.example.com", "wss://api.example.com/stt/stream"},
      {"https://api.example.com/api", "wss://api.example.com/stt/stream"},
      {"https://api.example.com/api/", "wss://api.example.com/stt/stream"},
      {"https://api.example.com/api//", "wss://api.example.com/stt/stream"},
      {"http://127.0.0.1:8787", "ws://127.0.0.1:8787/stt/stream"},
      {"http://127.0.0.1:8787/", "ws://127.0.0.1:8787/stt/stream"},
      {"https://h/api/api", "wss://h/api/stt/stream"},    // only one "/api" goes
      {"https://h/v1", "wss://h/v1/stt/stream"},          // another last segment stays
      {"https://h/api/v1", "wss://h/api/v1/stt/stream"},  // "/api" inside the path stays
      {"ws://h:1/api", "ws://h:1/stt/stream"},
      {"wss://h", "wss://h/stt/stream"},
      {"HTTPS://h", "HTTPS://h/stt/stream"},          // schemes are matched case-sensitively
      {"proxy+http://h", "proxy+ws://h/stt/stream"},  // first "http://" anywhere
      {"", "/stt/stream"},
      {"/", "/stt/stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_stt_ws_url(c.base), c.url) << "base: " << c.base;
}

std::vector<std::int16_t> samples_of(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

TEST(Resample, OutputLengths) {
  struct Case {
    std::size_t in;
    std::uint32_t rate;
    std::size_t out_samples;
  };
  const Case cases[] = {{480, 48000, 160}, {441, 44100, 160}, {1, 48000, 1}, {3, 8000, 6},
                        {5, 16000, 5},     {0, 48000, 0},     {10, 0, 0},    {7, 44100, 3}};
  for (const auto& c : cases) {
    std::vector<float> x(c.in, 0.25f);
    auto out = resample_to_16khz_i16_le(x, c.rate);
    EXPECT_EQ(out.size(), 2 * c.out_samples) << c.in << " @ " << c.rate;
  }
}

TEST(Resample, ExactBytesOnSmallInputs) {
  // 16 kHz: conversion only, little-endian, ±1.0 -> ±32767, clamping, NaN -> 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> x = {1.0f, -1.0f, 1.5f, -2.0f, -0.5f, 0.99999f, nan, 0.0f};
  auto out = resample_to_16khz_i16_le(x, 16000);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0xff, 0x7f, 0x01, 0x80, 0xff, 0x7f, 0x01, 0x80, 0x01, 0xc0, 0xfe, 0x7f,
                                            0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(samples_of(out), (std::vector<std::int16_t>{32767, -32767, 32767, -32767, -16383, 32766, 0, 0}));

  // 8 kHz upsampling: x0, mean(x0,x1), x1, mean(x1,x2), x2, x2 (last sample held).
  std::vector<float> up = {0.0f, 0.5f, -0.5f};
  EXPECT_EQ(samples_of(resample_to_16khz_i16_le(up, 8000)),
            (std::vector<std::int16_t>{0, 8191, 16383, 0, -16383, -16383}));

  // 48 kHz: every third input sample (t = 3i is integral, no interpolation).
  std::vector<float> down = {0.1f, 9, 9, 0.2f, 9, 9, -0.3f};
  EXPECT_EQ(samples_of(resample_to_16khz_i16_le(down, 48000)), (std::vector<std::int16_t>{3276, 6553, -9830}));

  // 44.1 kHz: t = 2.75625 between x2 and x3; f is taken in single precision.
  std::vector<float> cd = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  auto s = samples_of(resample_to_16khz_i16_le(cd, 44100));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], 24780);  // 0.75625 * 32767 = 24780.04
}

// The resampler written for speed against the formula step by step (std::floor, one
// push_back per byte), on every rate the capture meets and some it should not, with lengths
// around the rate ratios and samples that take every branch: clamped, NaN, infinities
// (which make the interpolation NaN), -0, denormals, full scale.
std::vector<std::uint8_t> resample_step_by_step(const std::vector<float>& x, std::uint32_t r) {
  std::vector<std::uint8_t> out;
  auto put = [&out](float y) {
    if (std::isnan(y)) y = 0.0f;
    y = std::clamp(y, -1.0f, 1.0f);
    auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(y * 32767.0f));
    out.push_back(static_cast<std::uint8_t>(bits & 0xff));
    out.push_back(static_cast<std::uint8_t>(bits >> 8));
  };
  const std::uint64_t length = x.size();
  if (length == 0 || r == 0) return out;
  if (r == 16000) {
    for (float v : x) put(v);
    return out;
  }
  const std::uint64_t n = (length * 16000 + r - 1) / r;
  for (std::uint64_t i = 0; i < n; ++i) {
    double t = static_cast<double>(r) * static_cast<double>(i) / 16000.0;
    auto k = static_cast<std::uint64_t>(std::floor(t));
    float a = x[k], b = x[std::min(k + 1, length - 1)];
    put(a + (b - a) * static_cast<float>(t - static_cast<double>(k)));
  }
  return out;
}

TEST(Resample, SameBytesAsTheFormulaStepByStep) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -7.0f, inf, -inf, nan, 1e-40f, -1e-40f, 0.99999f};
  const std::uint32_t rates[] = {1, 7, 8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000, 192000, 4294967295u};
  const std::size_t lengths[] = {1, 2, 3, 4, 5, 146, 147, 1023, 1024, 1025, 4801};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> level(-1.2f, 1.2f);
  for (std::uint32_t rate : rates)
    for (std::size_t length : lengths) {
      if (length * 16000 / rate > 100'000) continue;  // the slowest rates only on short inputs
      std::vector<float> x(length);
      for (auto& v : x) v = rng() % 8 == 0 ? specials[rng() % std::size(specials)] : level(rng);
      ASSERT_EQ(resample_to_16khz_i16_le(x, rate), resample_step_by_step(x, rate)) << length << " @ " << rate;
    }
}

TEST(Base64, StandardAlphabetWithPadding) {
  auto enc = [](std::string s) {
    return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(enc(""), "");
  EXPECT_EQ(enc("f"), "Zg==");
  EXPECT_EQ(enc("fo"), "Zm8=");
  EXPECT_EQ(enc("foo"), "Zm9v");
  EXPECT_EQ(enc("\xfb\xff\xbf"), "+/+/");
}

TEST(Messages, CompactJsonWithTypeFirst) {
  EXPECT_EQ(encode_start_message("s-1", "ptt"), R"({"type":"start","sessionId":"s-1","captureMode":"ptt"})");
  EXPECT_EQ(encode_end_message("s-1"), R"({"type":"end","sessionId":"s-1"})");
  EXPECT_EQ(encode_cancel_message("s-1"), R"({"type":"cancel","sessionId":"s-1"})");
  EXPECT_EQ(encode_audio_frame_message("s-1", AudioFrame{std::vector<std::uint8_t>{0xff, 0x7f, 0x01}}),
            R"({"type":"frame","sessionId":"s-1","audioBase64":"/38B"})");
  EXPECT_EQ(encode_audio_frame_message("s", AudioFrame{std::vector<std::uint8_t>{}}),
            R"({"type":"frame","sessionId":"s","audioBase64":""})");
  // A Base64 frame is passed on as received, not validated; only JSON escaping applies.
  EXPECT_EQ(encode_audio_frame_message("s", AudioFrame{std::string("not base64 \"é\"\n")}),
            "{\"type\":\"frame\",\"sessionId\":\"s\",\"audioBase64\":\"not base64 \\\"é\\\"\\n\"}");
  EXPECT_EQ(encode_end_message(std::string("a\x01\\b", 4)), R"({"type":"end","sessionId":"a\u0001\\b"})");
}

// Long plain runs are scanned several bytes at a time: a byte that needs escaping (or is
// the start of a UTF-8 sequence) is found at every offset, next to every kind of neighbour.
TEST(Messages, EscapesFoundAtEveryOffsetOfALongRun) {
  struct Case {
    std::string byte;
    std::string escaped;
  };
  const Case cases[] = {{"\"", "\\\""},      {"\\", "\\\\"}, {std::string(1, '\0'), "\\u0000"},
                        {"\x1f", "\\u001f"}, {"\n", "\\n"},  {"\xc3\xa9", "\xc3\xa9"},
                        {"\x7f", "\x7f"},    {" ", " "},     {"!", "!"},
                        {"#", "#"},          {"[", "["},     {"]", "]"}};
  // 100 bytes: several whole blocks of the scan and a tail after them.
  constexpr std::size_t kLength = 100;
  for (const auto& c : cases) {
    for (std::size_t at = 0; at < kLength; ++at) {
      const std::string text = std::string(at, 'A') + c.byte + std::string(kLength - 1 - at, 'z');
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, '"' + std::string(at, 'A') + c.escaped + std::string(kLength - 1 - at, 'z') + '"')
          << "byte " << static_cast<int>(static_cast<unsigned char>(c.byte[0])) << " at " << at;
    }
  }
  for (std::size_t at : {0, 13, 31, 32, 63, 64, 99}) {
    std::string out;
    EXPECT_THROW(append_json_string(out, std::string(at, 'A') + "\xff" + std::string(kLength - 1 - at, 'A')),
                 JsonWriteError)
        << at;
  }
}

// The scan works on 64 and 16 bytes at a time: each byte value, at the edges of those
// blocks in a run long enough for both, is written as the JSON writer writes it (a lone
// byte from 0x80 up is not UTF-8, and both refuse it).
TEST(Messages, EveryByteValueAtBlockEdgesAsAJsonWriterWritesIt) {
  constexpr std::size_t kLength = 150;
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at : {0, 1, 15, 16, 17, 47, 63, 64, 65, 127, 128, 129, 143, 144, 149}) {
      std::string text(kLength, 'Q');
      text[at] = static_cast<char>(byte);
      std::string out;
      if (byte >= 0x80) {
        EXPECT_THROW(append_json_string(out, text), JsonWriteError) << byte << " at " << at;
        continue;
      }
      append_json_string(out, text);
      EXPECT_EQ(out, shell::json(text).dump()) << "byte " << byte << " at " << at;
    }
  }
}

// What the writer sends for a frame is what a JSON writer makes of the same fields, written
// into one buffer that is kept from frame to frame (as the session's writer does).
TEST(Messages, FrameMessagesAsAJsonWriterWritesThem) {
  auto reference = [](const std::string& id, const std::string& text) {
    return shell::ordered_json{{"type", "frame"}, {"sessionId", id}, {"audioBase64", text}}.dump();
  };
  std::mt19937 rng(7);
  std::string max_frame(1 << 20, 'A');  // far above the 1368 characters of a 32 ms frame
  for (auto& c : max_frame) c = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[rng() % 64];
  const std::string texts[] = {
      "",
      "A",
      "QUJD",
      std::string(1367, 'x'),  // an odd length around a real frame's
      std::string(1368, 'Q'),  // a real frame's length
      max_frame,
      "%%% not base64 ===",  // passed on as received: the backend judges it
      std::string(40, 'A') + "\"" + std::string(40, 'B') + "\\\n\t\x01" + std::string(33, 'C'),
      std::string(64, 'z') + "\xc3\xa9\xe2\x82\xac" + std::string(31, 'z'),  // UTF-8 after whole blocks
      std::string(1, '\0') + std::string(63, 'y') + "\x7f",
  };
  std::string out = "stale text from a longer frame before this one, which must not survive";
  for (const auto& text : texts) {
    write_audio_frame_message(out, "s-1", AudioFrame{text});
    EXPECT_EQ(out, reference("s-1", text)) << "frame of " << text.size() << " bytes";
  }
  for (std::size_t bytes : {0, 1, 2, 3, 1024, 1025}) {
    std::vector<std::uint8_t> pcm(bytes);
    for (auto& b : pcm) b = static_cast<std::uint8_t>(rng());
    write_audio_frame_message(out, "s-1", AudioFrame{pcm});
    EXPECT_EQ(out, reference("s-1", base64_encode(pcm))) << "pcm of " << bytes << " bytes";
  }
}

TEST(Messages, InvalidUtf8IsTheWritersError) {
  EXPECT_THROW(encode_start_message("s\xff", "ptt"), JsonWriteError);
  EXPECT_THROW(encode_audio_frame_message("s", AudioFrame{std::string("\xc3")}), JsonWriteError);
  EXPECT_THROW(encode_end_message("\xed\xa0\x80"), JsonWriteError);  // an encoded surrogate
}

TEST(WsEndpoint, ConnectionRequestParts) {
  auto ep = parse_ws_endpoint("wss://api.example.com/stt/stream");
  EXPECT_TRUE(ep.tls);
  EXPECT_EQ(ep.host, "api.example.com");
  EXPECT_EQ(ep.port, "443");
  EXPECT_EQ(ep.host_header, "api.example.com");
  EXPECT_EQ(ep.target, "/stt/stream");

  ep = parse_ws_endpoint("ws://127.0.0.1:8787/x/stt/stream?a=1");
  EXPECT_FALSE(ep.tls);
  EXPECT_EQ(ep.port, "8787");
  EXPECT_EQ(ep.host_header, "127.0.0.1:8787");
  EXPECT_EQ(ep.target, "/x/stt/stream?a=1");

  ep = parse_ws_endpoint("ws://[::1]:9/stt/stream");
  EXPECT_EQ(ep.host, "::1");
  EXPECT_EQ(ep.host_header, "[::1]:9");

  for (const char* bad : {"/stt/stream", "HTTPS://h/stt/stream", "ftp://h/stt/stream", "ws:///stt/stream",
                          "ws://h:99999/stt/stream", "ws://h:x/stt/stream", "ws://h/a b"})
    EXPECT_THROW(parse_ws_endpoint(bad), std::invalid_argument) << bad;
}

TEST(AuthHeader, ControlCharactersRejectedWithoutQuotingTheToken) {
  EXPECT_EQ(auth_header_problem(""), "");
  EXPECT_EQ(auth_header_problem("eyJ.abc\tdef"), "");  // tab is allowed
  for (std::string bad :
       {std::string("tok\r\nX-Evil: 1"), std::string("a\0b", 3), std::string("a\x7f"), std::string("\x1f")}) {
    auto problem = auth_header_problem(bad);
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(problem.find("tok"), std::string::npos);
  }
}

}  // namespace
}  // namespace pellaro
