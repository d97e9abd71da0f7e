// The X11 hot-key service against a real X server (x11_keyboard.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hotkeys/hotkeys.h"
#include "shell/main_thread.h"

// Last: Xlib's macros (None, True, Bool, ...) would break the headers above.
#include "tests/support/x11_keyboard.h"

using namespace std::chrono_literals;
namespace hk = platform::hotkeys;
using pellaro::testing::OtherClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class X11Hotkeys : public pellaro::testing::X11Keyboard {};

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

}  // namespace
