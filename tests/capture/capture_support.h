// Helpers for the capture tests: decoding the result text back into pixels.
#pragma once
#include <turbojpeg.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace capture_test {

// Strict decoder, so any stray character in the encoder's output, a line break included, fails the
// test. Four characters carry 24 bits: "Zg==" gives 25 << 18 | 32 << 12 = 0x660000, and with two
// pads only the top byte, 0x66 or "f", is kept.
inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    throw std::invalid_argument("not base64");
  };
  if (text.size() % 4) throw std::invalid_argument("base64 length");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is looked for only in the last two places of a group. An "=" in the first two
    // reaches value() and throws.
    int pad = (text[i + 2] == '=') + (text[i + 3] == '=');
    std::uint32_t v = (value(text[i]) << 18) | (value(text[i + 1]) << 12) |
                      (text[i + 2] == '=' ? 0 : value(text[i + 2]) << 6) |
                      (text[i + 3] == '=' ? 0 : value(text[i + 3]));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  // Mean of each channel over the image.
  double mean(int channel) const {
    double sum = 0;
    // Pixels are packed R, G, B, so channel must be 0, 1 or 2: it is the first index, and steps of
    // 3 stay on it.
    for (std::size_t i = static_cast<std::size_t>(channel); i < rgb.size(); i += 3) sum += rgb[i];
    return rgb.empty() ? 0 : sum / (rgb.size() / 3);
  }
};

inline Decoded decode_jpeg(const std::vector<std::uint8_t>& jpeg) {
  tjhandle h = tjInitDecompress();
  Decoded d;
  int subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &d.width, &d.height, &subsampling, &colourspace) != 0) {
    tjDestroy(h);
    throw std::runtime_error("not a JPEG");
  }
  // The header has to be read first, because its width and height size this buffer.
  d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
  int rc = tjDecompress2(h, jpeg.data(), jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0);
  // Released before rc is tested, so the throw below does not leak the handle.
  tjDestroy(h);
  if (rc != 0) throw std::runtime_error("JPEG decode failed");
  return d;
}

inline Decoded decode_result(const std::string& text) { return decode_jpeg(base64_decode(text)); }

}  // namespace capture_test
