// The X11 display service against an X server of the test's own.
#include <gtest/gtest.h>

#include "platform/display/display.h"
#include "tests/support/private_xvfb.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with the headers above.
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

}  // namespace
