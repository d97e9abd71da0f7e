// The X11 display service against an X server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/display/display.h"
#include "tests/support/private_xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the headers above.
#include <X11/Xutil.h>  // XGetPixel, after Xlib

#include "tests/support/red_square.h"

namespace {

using pellaro::testing::is_red;

TEST(X11Capture, GrabsTheScreenAtItsSizeAndColour) {
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto grab = pellaro::testing::grab_red_square(xvfb.display());
  ASSERT_TRUE(grab) << "no monitor";
  const auto& first = grab->monitor;
  const auto& image = grab->image;
  EXPECT_EQ(image.width, first.width);
  EXPECT_EQ(image.height, first.height);
  ASSERT_EQ(image.pixels.size(), static_cast<std::size_t>(image.width) * image.height * 4);
  EXPECT_TRUE(is_red(&image.pixels[(60 * static_cast<std::size_t>(image.width) + 60) * 4]));
}

// The service keeps one shared-memory segment from grab to grab and grows it when needed:
// parts of the screen of other sizes and places, one after the other, each show their own.
TEST(X11Capture, GrabsOfEverySizeShowTheirOwnPart) {
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto service = platform::display::make_x11_display_capture(xvfb.display());
  const auto screen = service->monitors().front();
  pellaro::testing::RedSquare square(xvfb.display(), 200, 100, 50);  // x 200..249, y 100..149
  auto red_at = [](const platform::display::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    return is_red(&image.pixels[(std::size_t{y} * image.width + x) * 4]);
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!red_at(service->capture({"", 220, 120, 8, 8, false}), 0, 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  struct Point {
    std::uint32_t x, y;  // inside the part
    bool red;
  };
  struct Case {
    const char* what;
    platform::display::DisplayMonitor part;
    std::vector<Point> points;
  } cases[] = {
      {"a small part around the square",
       {"", 180, 90, 100, 80, false},
       {{45, 35, true}, {5, 5, false}, {95, 75, false}}},
      {"the whole screen next", screen, {{225, 125, true}, {250, 150, false}, {1000, 600, false}}},
      {"a part whose corner is the square's",
       {"", 220, 120, 64, 64, false},
       {{0, 0, true}, {29, 29, true}, {30, 29, false}, {29, 30, false}}},
      {"an odd width beside the square", {"", 0, 0, 199, 300, false}, {{198, 125, false}}},
      {"the whole screen again", screen, {{200, 100, true}, {199, 100, false}}},
  };
  for (const auto& c : cases) {
    auto image = service->capture(c.part);
    ASSERT_EQ(image.width, c.part.width) << c.what;
    ASSERT_EQ(image.height, c.part.height) << c.what;
    ASSERT_EQ(image.pixels.size(), std::size_t{image.width} * image.height * 4) << c.what;
    for (const auto& p : c.points) EXPECT_EQ(red_at(image, p.x, p.y), p.red) << c.what << " at " << p.x << "," << p.y;
    EXPECT_EQ(image.pixels[3], 255) << c.what;
  }
}

// The photograph's buffer is not zeroed before the grab is converted into it, so every byte
// must be written: each part, odd widths included (the converter's four-pixel steps leave a
// tail), equals the straightforward reading of the same part through XGetImage and
// XGetPixel, alpha 255 everywhere. Before each grab a freed buffer of the same size full of
// 0x5a makes an unwritten byte likely to show.
TEST(X11Capture, EveryByteOfAGrabIsThePixelsOwn) {
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto service = platform::display::make_x11_display_capture(xvfb.display());
  pellaro::testing::RedSquare square(xvfb.display(), 30, 20, 40);
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(dpy, nullptr);
  auto expected = [dpy](const platform::display::DisplayMonitor& part) {
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), part.x, part.y, part.width, part.height, AllPlanes, ZPixmap);
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < part.height; ++y)
      for (std::uint32_t x = 0; x < part.width; ++x) {
        unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        rgba.insert(rgba.end(), {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                 static_cast<std::uint8_t>(pixel), 255});
      }
    XDestroyImage(image);
    return rgba;
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!is_red(&service->capture({"", 40, 30, 4, 4, false}).pixels[0]) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const platform::display::DisplayMonitor parts[] = {
      {"", 0, 0, 97, 61, false},    // around the square, width 4k + 1
      {"", 31, 21, 3, 5, false},    // narrower than one step
      {"", 25, 15, 50, 50, false},  // width 4k + 2, the square and its edges
      {"", 0, 0, 1, 1, false},
      service->monitors().front(),  // the whole screen
  };
  for (const auto& part : parts) {
    { platform::display::Pixels poison(std::size_t{part.width} * part.height * 4, 0x5a); }
    auto image = service->capture(part);
    auto want = expected(part);
    ASSERT_EQ(image.pixels.size(), want.size()) << part.width << "x" << part.height;
    EXPECT_TRUE(std::memcmp(image.pixels.data(), want.data(), want.size()) == 0)
        << part.width << "x" << part.height << " at " << part.x << "," << part.y;
  }
  XCloseDisplay(dpy);
}

}  // namespace
