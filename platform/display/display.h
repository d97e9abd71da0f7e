// Display capture: the list of monitors in one global pixel space and a photograph of one
// monitor as 8-bit RGBA. The real service talks to the X server (XRandR monitors, MIT-SHM
// grabs); the fake in fake/ scripts monitors, images and failures for tests. Which one the
// program uses is the platform record's choice (platform/platform.h).
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::display {

struct DisplayMonitor {
  std::string name;
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
};

/// 4 bytes per pixel (R, G, B, A), rows top to bottom, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

/// A failure of the display service; `what()` is the text shown after "...: ".
struct DisplayError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class DisplayCapture {
 public:
  virtual ~DisplayCapture() = default;
  /// Monitors in the service's order. Throws DisplayError.
  virtual std::vector<DisplayMonitor> monitors() = 0;
  /// Photograph of one monitor at full resolution. Throws DisplayError.
  virtual RgbaImage capture(const DisplayMonitor& monitor) = 0;
  /// Whether a compositing manager runs, so a transparent window shows what lies beneath it.
  virtual bool compositing() { return true; }
};

/// The X11 service on `display_name` ("" = $DISPLAY). Throws DisplayError when the
/// display cannot be opened.
std::shared_ptr<DisplayCapture> make_x11_display_capture(const std::string& display_name = "");

}  // namespace platform::display
