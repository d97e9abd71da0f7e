// The capture commands on the real X11 display service.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/image.h"
#include "capture/monitor_choice.h"
#include "platform/display/display.h"
#include "tests/capture/capture_support.h"
#include "tests/support/private_xvfb.h"
#include "tests/support/test_app.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the headers above.
#include "tests/support/red_square.h"

namespace {

bool has_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

// What the capture commands encode from a real grab: the JPEG keeps the screen's size and
// colour.
TEST(X11Capture, AGrabEncodesAtTheScreensSizeAndColour) {
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto grab = pellaro::testing::grab_red_square(xvfb.display());
  ASSERT_TRUE(grab) << "no monitor";
  const auto& first = grab->monitor;
  const auto& image = grab->image;
  ASSERT_TRUE(pellaro::testing::is_red(&image.pixels[(60 * static_cast<std::size_t>(image.width) + 60) * 4]));

  auto decoded = capture_test::decode_result(pellaro::capture::encode_jpeg_base64(image));
  EXPECT_EQ(decoded.width, static_cast<int>(first.width));
  EXPECT_EQ(decoded.height, static_cast<int>(first.height));
  const std::uint8_t* px = &decoded.rgb[(60 * static_cast<std::size_t>(decoded.width) + 60) * 3];
  EXPECT_TRUE(px[0] > 200 && px[1] < 60 && px[2] < 60) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
}

// The service keeps one shared-memory segment from grab to grab and grows it when needed:
// parts of the screen of other sizes and places, one after the other, each show their own.
TEST(X11Capture, GrabsOfEverySizeShowTheirOwnPart) {
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto service = platform::display::make_x11_display_capture(xvfb.display());
  const auto screen = service->monitors().front();
  RedSquare square(xvfb.display(), 200, 100, 50);  // x 200..249, y 100..149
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

TEST(X11Capture, WholeMonitorCommandUsesTheRealDisplayByDefault) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY";
  auto hooks = pellaro::SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  pellaro::testing::TestApp t(hooks);
  auto r = t.call("capture_to_base64");
  ASSERT_TRUE(r.ok) << r.value.dump();

  auto monitors = platform::display::make_x11_display_capture()->monitors();
  auto main = t.window("main");
  auto ref = pellaro::capture::make_reference_rect(main->outer_position().x, main->outer_position().y,
                                                   main->outer_size().width, main->outer_size().height);
  const auto& expected = monitors[*pellaro::capture::choose_monitor(ref, monitors)];
  auto decoded = capture_test::decode_result(r.value.get<std::string>());
  EXPECT_EQ(decoded.width, static_cast<int>(expected.width));
  EXPECT_EQ(decoded.height, static_cast<int>(expected.height));
}

}  // namespace
