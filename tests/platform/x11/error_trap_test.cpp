// The process-wide X error trap against a real X server ($DISPLAY; skipped without one):
// traps on two connections that overlap each keep their own errors, and errors outside
// any trap reach the handler that was installed before.
#include "platform/x11/error_trap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

// Last: Xlib's macros (None, Success, ...) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

std::vector<::Display*> others;  // connections whose errors reached the earlier handler

int earlier_handler(::Display* display, XErrorEvent*) {
  others.push_back(display);
  return 0;
}

// A request that fails with BadWindow.
void fail_a_request(::Display* display) { XMapWindow(display, static_cast<::Window>(0x7fffff01)); }

TEST(X11ErrorTrap, OverlappingTrapsKeepTheirOwnErrorsAndTheRestGoesToTheEarlierHandler) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
  ::Display* grabs = XOpenDisplay(nullptr);
  ::Display* capture = XOpenDisplay(nullptr);
  ASSERT_TRUE(grabs && capture);
  XSetErrorHandler(earlier_handler);  // as GDK does when it opens its display

  {
    platform::x11::ErrorTrap capture_trap(capture);
    platform::x11::ErrorTrap grab_trap(grabs);
    // The capture finishes first; a grab that fails after that is still the grab's.
    EXPECT_EQ(capture_trap.finish(), 0);
    fail_a_request(grabs);
    EXPECT_EQ(grab_trap.finish(), BadWindow);
    EXPECT_EQ(grab_trap.finish(), BadWindow);
  }
  {
    platform::x11::ErrorTrap grab_trap(grabs);
    platform::x11::ErrorTrap capture_trap(capture);
    fail_a_request(capture);
    EXPECT_EQ(grab_trap.finish(), 0) << "another connection's error is not this trap's";
    EXPECT_EQ(capture_trap.finish(), BadWindow);
  }
  EXPECT_TRUE(others.empty());

  // Outside any trap the earlier handler hears of it.
  fail_a_request(grabs);
  XSync(grabs, False);
  EXPECT_EQ(others, std::vector<::Display*>{grabs});
  XCloseDisplay(grabs);
  XCloseDisplay(capture);
}

}  // namespace
