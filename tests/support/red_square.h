// A red square mapped on an X server, for tests of screen grabs, and a grab of it. Use an X
// server of the test's own (private_xvfb.h): on the shared test display any other test's
// window may be mapped over the square.
// Include it last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "platform/display/display.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

namespace pellaro::testing {

class RedSquare {
 public:
  RedSquare(const std::string& display, int x, int y, unsigned size) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XColor red{};
    red.red = 0xFFFF;
    red.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display_, DefaultColormap(display_, screen), &red);
    attributes.background_pixel = red.pixel;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, size, size, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~RedSquare() {
    if (!display_) return;
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  RedSquare(const RedSquare&) = delete;
  RedSquare& operator=(const RedSquare&) = delete;

 private:
  Display* display_;
  ::Window window_ = 0;
};

inline bool is_red(const std::uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

/// The first monitor of `display` and its grab by the X11 service with a red square at
/// (10, 10) of it, once the square shows at (60, 60) (the server may take a moment to paint
/// it) or after 5 s; empty when the display has no monitor.
struct ScreenGrab {
  platform::display::DisplayMonitor monitor;
  platform::display::RgbaImage image;
};
inline std::optional<ScreenGrab> grab_red_square(const std::string& display) {
  auto service = platform::display::make_x11_display_capture(display);
  auto monitors = service->monitors();
  if (monitors.empty()) return std::nullopt;
  ScreenGrab grab{monitors.front(), {}};
  RedSquare square(display, grab.monitor.x + 10, grab.monitor.y + 10, 100);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    grab.image = service->capture(grab.monitor);
    if (is_red(&grab.image.pixels[(60 * static_cast<std::size_t>(grab.image.width) + 60) * 4])) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return grab;
}

}  // namespace pellaro::testing
