// Display capture: the list of monitors in one global pixel space and a photograph of one
// monitor as 8-bit RGBA. The real service talks to the X server (XRandR monitors, MIT-SHM
// grabs); the fake in fake/ scripts monitors, images and failures for tests. Which one the
// program uses is the platform record's choice (platform/platform.h).
#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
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

/// The allocator of photograph bytes: growing a buffer (`resize(n)`, `Pixels(n)`) leaves the
/// new bytes unset instead of zeroing them, because every producer writes each byte right
/// after; zeroing a 4K frame first cost the X11 grab about half as much again as converting it.
/// Give a value (`resize(n, 0)`) where zeros are wanted.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;  // default-initialised: no value for a byte
  }
};
using Pixels = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

/// 4 bytes per pixel (R, G, B, A), rows top to bottom, no padding. A copy of the vector goes
/// byte by byte (the library's copy for an allocator of its own): copy a large one with
/// memcpy into a sized one.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Pixels pixels;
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
