// The X11 hot-key layer against a real X server: a private Xvfb when one can be started,
// else the display given in $DISPLAY; skipped without either. Keys are typed with xdotool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/hotkeys/hotkeys.h"
#include "shell/main_thread.h"
#include "shortcuts/state.h"
#include "tests/shortcuts/harness.h"
#include "tests/support/private_xvfb.h"

// Last: Xlib's macros (None, True, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;
namespace hk = platform::hotkeys;
using pellaro::testing::config_of;
using pellaro::testing::ShortcutApp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

bool on_path(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

class X11Hotkeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("xdotool")) return;
    if (on_path("Xvfb")) {
      xvfb_ = new pellaro::testing::PrivateXvfb();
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
  static inline pellaro::testing::PrivateXvfb* xvfb_ = nullptr;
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

 private:
  Display* display_;
};

struct Seen {
  std::vector<std::string> events;
  std::vector<std::uint32_t> times;  // the X server's time of each key event
  hk::Handler handler() {
    return [this](const hk::Shortcut& s, hk::KeyState state, std::uint32_t time) {
      events.push_back((state == hk::KeyState::pressed ? "press " : "release ") + s.text());
      times.push_back(time);
    };
  }
};

TEST_F(X11Hotkeys, GrabsReportPressAndReleaseAndRefuseTakenCombinations) {
  auto service = hk::make_x11_hotkeys(display_);
  Seen seen;
  service->set_handler(seen.handler());
  service->register_shortcut(hk::parse_shortcut("ctrl+shift+k"));
  service->register_shortcut(hk::parse_shortcut("ctrl+up"));

  type("key ctrl+shift+k");
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.events.size() >= 2; }, 5s));
  EXPECT_THAT(seen.events, ElementsAre("press ctrl+shift+k", "release ctrl+shift+k"));
  // Each carries its key event's server time, which a focus request for it needs.
  ASSERT_EQ(seen.times.size(), 2u);
  EXPECT_NE(seen.times[0], 0u);
  EXPECT_GE(seen.times[1], seen.times[0]);
  seen.events.clear();

  // The modifier let go first: the release still ends the press, by key code.
  type("keydown ctrl keydown Up sleep 0.2 keyup ctrl sleep 0.1 keyup Up");
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.events.size() >= 2; }, 5s));
  EXPECT_THAT(seen.events, ElementsAre("press ctrl+up", "release ctrl+up"));
  seen.events.clear();

  // With NumLock on the grab still fires.
  type("key Num_Lock key ctrl+shift+k key Num_Lock");
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.events.size() >= 2; }, 5s));
  EXPECT_THAT(seen.events, ElementsAre("press ctrl+shift+k", "release ctrl+shift+k"));
  seen.events.clear();

  try {
    service->register_shortcut(hk::parse_shortcut("shift+ctrl+K"));
    ADD_FAILURE() << "registered twice";
  } catch (const hk::HotkeyError& e) {
    EXPECT_THAT(e.what(), HasSubstr("already registered"));
  }

  OtherClient other(display_, XK_g, ControlMask | Mod1Mask);
  try {
    service->register_shortcut(hk::parse_shortcut("ctrl+alt+g"));
    ADD_FAILURE() << "grabbed a taken combination";
  } catch (const hk::HotkeyError& e) {
    EXPECT_STREQ(e.what(), "`ctrl+alt+g` is already taken by another application");
  }
  EXPECT_FALSE(service->is_registered(hk::parse_shortcut("ctrl+alt+g")));

  service->unregister_shortcut(hk::parse_shortcut("ctrl+shift+k"));
  type("key ctrl+shift+k key ctrl+Up");
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return seen.events.size() >= 2; }, 5s));
  shell::MainThread::pump_until([] { return false; }, 100ms);
  EXPECT_THAT(seen.events, ElementsAre("press ctrl+up", "release ctrl+up"));
}

TEST_F(X11Hotkeys, EndToEndThroughUpdateShortcuts) {
  ShortcutApp t(hk::make_x11_hotkeys(display_));
  auto dashboard = t.add_dashboard(false);
  OtherClient other(display_, XK_s, ControlMask | ShiftMask);
  auto r = t.call("update_shortcuts", {{"config", config_of({{"toggle_dashboard", "ctrl+shift+d", true},
                                                             {"move_window", "ctrl", true},
                                                             {"screenshot", "ctrl+shift+s", true}})}});
  EXPECT_EQ(r.value,
            "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - `ctrl+shift+s` is already "
            "taken by another application");
  shell::MainThread::drain();
  auto errors = t.main()->events("shortcut-registration-error");
  t.take_events();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value[0][0], "screenshot");

  type("key ctrl+shift+d");
  ASSERT_TRUE(t.pump_until([&] { return dashboard->is_visible(); }, 5s));
  type("key ctrl+shift+d");
  ASSERT_TRUE(t.pump_until([&] { return !dashboard->is_visible(); }, 5s));

  t.main()->set_position({400, 400});
  auto& moves = t.app().state<pellaro::MoveWindowState>();
  type("keydown ctrl keydown Up");
  ASSERT_TRUE(t.pump_until([&] { return t.main()->outer_position().y <= 400 - 36; }, 5s));
  type("keyup ctrl");  // the modifier first
  t.pump_for(50ms);
  type("keyup Up");
  ASSERT_TRUE(t.pump_until([&] { return moves.running_tasks.load() == 0; }, 5s));
  int stopped = t.main()->outer_position().y;
  t.pump_for(150ms);
  EXPECT_EQ(t.main()->outer_position().y, stopped);
  EXPECT_EQ(t.main()->outer_position().x, 400);
}

}  // namespace
