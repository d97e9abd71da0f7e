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

// A DISPLAY that is set but empty counts as no display.
bool has_display() { return std::getenv("DISPLAY") && *std::getenv("DISPLAY"); }

// What the capture commands encode from a real grab: the JPEG keeps the screen's size and
// colour.
TEST(X11Capture, AGrabEncodesAtTheScreensSizeAndColour) {
  // Declared first so that the server outlives everything below that came from it.
  pellaro::testing::PrivateXvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not be started";
  auto grab = pellaro::testing::grab_red_square(xvfb.display());
  ASSERT_TRUE(grab) << "no monitor";
  const auto& first = grab->monitor;
  const auto& image = grab->image;
  // Checks the grab before encoding, so that a failure further down points at the encoder and not
  // at the capture. The pixel is (60, 60), at four bytes each.
  ASSERT_TRUE(pellaro::testing::is_red(&image.pixels[(60 * static_cast<std::size_t>(image.width) + 60) * 4]));

  auto decoded = capture_test::decode_result(pellaro::capture::encode_jpeg_base64(image));
  EXPECT_EQ(decoded.width, static_cast<int>(first.width));
  EXPECT_EQ(decoded.height, static_cast<int>(first.height));
  // The same pixel after decoding, now at three bytes each.
  const std::uint8_t* px = &decoded.rgb[(60 * static_cast<std::size_t>(decoded.width) + 60) * 3];
  // Wide limits, because JPEG does not keep pure red exactly.
  EXPECT_TRUE(px[0] > 200 && px[1] < 60 && px[2] < 60) << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
}

// Runs against the session's own display, whose content is unknown, so only the size of the result
// can be compared.
TEST(X11Capture, WholeMonitorCommandUsesTheRealDisplayByDefault) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY";
  auto hooks = pellaro::SetupHooks::defaults();
  // Replaces the autostart step with nothing, so the test does not run the default one.
  hooks.init_autostart = [](shell::App&) {};
  pellaro::testing::TestApp t(hooks);
  auto r = t.call("capture_to_base64");
  ASSERT_TRUE(r.ok) << r.value.dump();

  // The expected monitor is worked out separately: a second capture service lists the monitors,
  // and the main window's outer rectangle picks one of them. On a desktop with several screens of
  // different sizes, a command that took the wrong one would return another size.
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
