#include "capture/image.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "shell/error.h"

namespace pellaro::capture {

using platform::display::RgbaImage;

PixelRect clamp_selection(const PixelRect& s, std::uint32_t iw, std::uint32_t ih) {
  PixelRect out;
  out.x = iw == 0 ? 0 : std::min(s.x, iw - 1);
  out.y = ih == 0 ? 0 : std::min(s.y, ih - 1);
  out.width = std::min(s.width, iw - out.x);
  out.height = std::min(s.height, ih - out.y);
  return out;
}

RgbaImage crop(const RgbaImage& image, const PixelRect& rect) {
  RgbaImage out{rect.width, rect.height, {}};
  out.pixels.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
  const std::size_t src_stride = static_cast<std::size_t>(image.width) * 4;
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4;
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::uint8_t* src = image.pixels.data() + (rect.y + row) * src_stride + static_cast<std::size_t>(rect.x) * 4;
    std::memcpy(out.pixels.data() + row * row_bytes, src, row_bytes);
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
  struct HandleDeleter {
    void operator()(void* h) const { tjDestroy(h); }
  };
  std::unique_ptr<void, HandleDeleter> handle(tjInitCompress());
  if (!handle) throw shell::Error(std::string("Failed to encode to JPEG: ") + tjGetErrorStr2(nullptr));
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    throw shell::Error("Failed to encode to JPEG: image buffer does not match its size");
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // TJPF_RGBX reads the RGBA bytes as they are and ignores the fourth byte: alpha is dropped.
  int rc = tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width), 0,
                       static_cast<int>(image.height), TJPF_RGBX, &jpeg, &jpeg_size, TJSAMP_420, quality, 0);
  if (rc != 0) {
    std::string text = tjGetErrorStr2(handle.get());
    tjFree(jpeg);
    throw shell::Error("Failed to encode to JPEG: " + text);
  }
  std::vector<std::uint8_t> out(jpeg, jpeg + jpeg_size);
  tjFree(jpeg);
  return out;
}

std::string encode_jpeg_base64(const RgbaImage& image) { return base64_encode(encode_jpeg(image)); }

}  // namespace pellaro::capture
