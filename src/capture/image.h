// Image work of screen capture: clamping a selection to a photograph, cropping, and the
// result text (JPEG at quality 85 as padded standard base64).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "shell/json.h"

namespace pellaro::capture {

struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

inline constexpr int kJpegQuality = 85;

/// Clamps a selection to an image of `image_width` x `image_height`: a start beyond the
/// right or bottom edge moves onto the last column or row, the size is cut at the edge.
PixelRect clamp_selection(const PixelRect& selection, std::uint32_t image_width, std::uint32_t image_height);

/// Copies `rect` (already inside the image) out of `image`.
platform::display::RgbaImage crop(const platform::display::RgbaImage& image, const PixelRect& rect);

/// RFC 4648 base64 with "+", "/" and "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

/// JPEG of the image with alpha dropped. Throws shell::Error
/// "Failed to encode to JPEG: " + the library's text.
std::vector<std::uint8_t> encode_jpeg(const platform::display::RgbaImage& image, int quality = kJpegQuality);

/// The result text of every capture.
std::string encode_jpeg_base64(const platform::display::RgbaImage& image);
/// The same for the `rect` part (already inside the image), encoded where it lies.
std::string encode_jpeg_base64(const platform::display::RgbaImage& image, const PixelRect& rect);

/// The result text as a JSON string already written (shell::raw_json_from_bytes), made where
/// the encoding runs: the main thread then only copies it to the page instead of escaping
/// megabytes of text itself.
shell::json encode_jpeg_base64_json(const platform::display::RgbaImage& image);
shell::json encode_jpeg_base64_json(const platform::display::RgbaImage& image, const PixelRect& rect);

}  // namespace pellaro::capture
