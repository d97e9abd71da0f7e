/*
 * Turns RGBA pixels, whole or a rectangle of them, into JPEG bytes, base64 text or a ready JSON
 * string. The encoders share one path: compress() checks the buffer and rectangle, then has
 * TurboJPEG read the pixels in place, and the text variants pass its output through
 * write_base64(). Callers with an unchecked selection run clamp_selection() first, since the
 * encoders reject a rectangle outside the image. The compressor handle is kept per thread, so
 * encodings on different threads share no state.
 */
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
  // The zero test keeps `iw - 1` from wrapping round to a huge value on an empty image.
  out.x = iw == 0 ? 0 : std::min(s.x, iw - 1);
  out.y = ih == 0 ? 0 : std::min(s.y, ih - 1);
  // `out.x` never exceeds `iw`, so the subtraction cannot wrap. With an image 1920 wide, x 1900
  // and width 100 give width 20, while x 5000 becomes 1919 with at most one column left.
  out.width = std::min(s.width, iw - out.x);
  out.height = std::min(s.height, ih - out.y);
  return out;
}

// Does no bounds check of its own: a rectangle reaching outside the image would make the row
// copies read past the pixels.
RgbaImage crop(const RgbaImage& image, const PixelRect& rect) {
  RgbaImage out{rect.width, rect.height, {}};
  // Widened before multiplying, so the product is not computed in 32 bits.
  out.pixels.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
  const std::size_t src_stride = static_cast<std::size_t>(image.width) * 4;
  const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4;
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    // Skips whole image rows, then the columns left of the rectangle: in an image 100 pixels wide,
    // x 10 and y 2 start at byte 2 * 400 + 40 = 840.
    const std::uint8_t* src = image.pixels.data() + (rect.y + row) * src_stride + static_cast<std::size_t>(rect.x) * 4;
    std::memcpy(out.pixels.data() + row * row_bytes, src, row_bytes);
  }
  return out;
}

namespace {

// Rounds up to whole groups of three bytes: 3 bytes need 4 characters, 4 bytes need 8, and none
// need 0.
std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes base64_size(bytes.size()) characters at `o`.
void write_base64(std::span<const std::uint8_t> bytes, char* o) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Packs three bytes into 24 bits, read back as four 6-bit indexes: 77, 97, 110 give 19, 22, 5,
    // 46, which is "TWFu". The first index needs no mask, as nothing lies above bit 23.
    std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  // One or two bytes left over are padded with zero bits: the single byte 77 becomes "TQ==", and
  // two bytes end in one "=".
  if (std::size_t rest = bytes.size() - i) {
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    o[0] = alphabet[v >> 18];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // Sized once and written by index: a screenshot's text is a few megabytes.
  std::string out(base64_size(bytes.size()), '\0');
  write_base64(bytes, out.data());
  return out;
}

namespace {

struct HandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
// The buffer comes from TurboJPEG's own allocator, so it must go back through tjFree rather than
// delete.
struct JpegDeleter {
  void operator()(unsigned char* p) const { tjFree(p); }
};
using Jpeg = std::unique_ptr<unsigned char, JpegDeleter>;

/// JPEG of the `rect` part of the image, read in place through the row pitch (no copy of
/// the part); answers the library's buffer and its size.
Jpeg compress(const RgbaImage& image, const PixelRect& rect, int quality, unsigned long& size) {
  // The compressor gets a bare pointer and trusts the dimensions, so a short buffer would be read
  // past its end.
  if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    throw shell::Error("Failed to encode to JPEG: image buffer does not match its size");
  if (rect.x + rect.width > image.width || rect.y + rect.height > image.height)
    throw shell::Error("Failed to encode to JPEG: the selection lies outside the image");
  // One compressor per thread, kept: setting one up is not free and captures repeat.
  thread_local std::unique_ptr<void, HandleDeleter> handle;
  // If creation fails the pointer stays empty, and the next call on this thread tries again.
  if (!handle) handle.reset(tjInitCompress());
  if (!handle) throw shell::Error(std::string("Failed to encode to JPEG: ") + tjGetErrorStr2(nullptr));
  // The distance between rows of the full image, not of the rectangle; this is what lets a part be
  // encoded without cropping it first.
  const std::size_t pitch = static_cast<std::size_t>(image.width) * 4;
  const unsigned char* first = image.pixels.data() + rect.y * pitch + static_cast<std::size_t>(rect.x) * 4;
  // A null pointer asks the library to allocate the output buffer itself.
  unsigned char* jpeg = nullptr;
  size = 0;
  // TJPF_RGBX reads the RGBA bytes as they are and ignores the fourth byte: alpha is dropped.
  int rc = tjCompress2(handle.get(), first, static_cast<int>(rect.width), static_cast<int>(pitch),
                       static_cast<int>(rect.height), TJPF_RGBX, &jpeg, &size, TJSAMP_420, quality, 0);
  // Takes ownership before the result is checked, so a buffer left by a failed call is freed when
  // the throw unwinds.
  Jpeg out(jpeg);
  if (rc != 0) throw shell::Error("Failed to encode to JPEG: " + std::string(tjGetErrorStr2(handle.get())));
  return out;
}

PixelRect whole(const RgbaImage& image) { return {0, 0, image.width, image.height}; }

}  // namespace

std::vector<std::uint8_t> encode_jpeg(const RgbaImage& image, int quality) {
  unsigned long size = 0;
  Jpeg jpeg = compress(image, whole(image), quality, size);
  // Copied out because the library's buffer is released on return.
  return std::vector<std::uint8_t>(jpeg.get(), jpeg.get() + size);
}

std::string encode_jpeg_base64(const RgbaImage& image) { return encode_jpeg_base64(image, whole(image)); }

std::string encode_jpeg_base64(const RgbaImage& image, const PixelRect& rect) {
  unsigned long size = 0;
  Jpeg jpeg = compress(image, rect, kJpegQuality, size);
  return base64_encode(std::span<const std::uint8_t>(jpeg.get(), size));
}

shell::json encode_jpeg_base64_json(const RgbaImage& image) { return encode_jpeg_base64_json(image, whole(image)); }

shell::json encode_jpeg_base64_json(const RgbaImage& image, const PixelRect& rect) {
  unsigned long size = 0;
  Jpeg jpeg = compress(image, rect, kJpegQuality, size);
  // The base64 alphabet needs no escaping: the literal is the text between two quotes.
  std::vector<std::uint8_t> literal(base64_size(size) + 2);
  literal.front() = '"';
  // Starts one byte in, after the opening quote: a JPEG of 300 bytes fills 400 characters of a
  // 402-byte literal.
  write_base64(std::span<const std::uint8_t>(jpeg.get(), size), reinterpret_cast<char*>(literal.data() + 1));
  literal.back() = '"';
  return shell::raw_json_from_bytes(std::move(literal));
}

}  // namespace pellaro::capture
