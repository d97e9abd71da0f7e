// A keyboard on a real X server for key-grab tests: a private Xvfb when one can be started,
// else the display given in $DISPLAY; skipped without either. Keys are typed with xdotool.
// Include it last: Xlib's macros (None, True, Bool, ...) would break the headers after it.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/private_xvfb.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace pellaro::testing {

inline bool on_path(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class X11Keyboard : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("xdotool")) return;
    if (on_path("Xvfb")) {
      xvfb_ = new PrivateXvfb();
      display_ = xvfb_->display();
    }
    if (display_.empty() && std::getenv("DISPLAY")) display_ = std::getenv("DISPLAY");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "no X display and no Xvfb/xdotool";
  }

  static void type(const std::string& xdotool_args) {
    std::string command = "DISPLAY=" + display_ + " xdotool " + xdotool_args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static inline std::string display_;
  static inline PrivateXvfb* xvfb_ = nullptr;
};

// Another X client holding a grab, as a running program would.
class OtherClient {
 public:
  OtherClient(const std::string& display, KeySym sym, unsigned modifiers) : display_(XOpenDisplay(display.c_str())) {
    XGrabKey(display_, XKeysymToKeycode(display_, sym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(display_, False);
  }
  ~OtherClient() { XCloseDisplay(display_); }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

 private:
  Display* display_;
};

}  // namespace pellaro::testing
