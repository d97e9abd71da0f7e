// The shortcut commands on the X11 hot-key service against a real X server (x11_keyboard.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hotkeys/hotkeys.h"
#include "shell/main_thread.h"
#include "shortcuts/state.h"
#include "tests/shortcuts/harness.h"

// Last: Xlib's macros (None, True, Bool, ...) would break the headers above.
#include "tests/support/x11_keyboard.h"

using namespace std::chrono_literals;
namespace hk = platform::hotkeys;
using pellaro::testing::config_of;
using pellaro::testing::OtherClient;
using pellaro::testing::ShortcutApp;

namespace {

class X11Hotkeys : public pellaro::testing::X11Keyboard {};

TEST_F(X11Hotkeys, EndToEndThroughUpdateShortcuts) {
  ShortcutApp t(hk::make_x11_hotkeys(display_));
  auto dashboard = t.add_dashboard(false);
  // Another client holds ctrl+shift+s before the update runs, so exactly this one of the three
  // shortcuts has to fail while the other two still register and work below.
  OtherClient other(display_, XK_s, ControlMask | ShiftMask);
  auto r = t.call("update_shortcuts", {{"config", config_of({{"toggle_dashboard", "ctrl+shift+d", true},
                                                             {"move_window", "ctrl", true},
                                                             {"screenshot", "ctrl+shift+s", true}})}});
  EXPECT_EQ(r.value,
            "Some shortcuts could not be registered: screenshot (ctrl+shift+s) - `ctrl+shift+s` is already "
            "taken by another application");
  // Main-thread work queued by the update has to run before the events are read.
  shell::MainThread::drain();
  auto errors = t.main()->events("shortcut-registration-error");
  t.take_events();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].value[0][0], "screenshot");

  type("key ctrl+shift+d");
  ASSERT_TRUE(t.pump_until([&] { return dashboard->is_visible(); }, 5s));
  // The same keys toggle: the second press has to hide the window the first one showed.
  type("key ctrl+shift+d");
  ASSERT_TRUE(t.pump_until([&] { return !dashboard->is_visible(); }, 5s));

  // A known start makes the checks exact: y has to fall to 364 or less, and x has to stay 400.
  t.main()->set_position({400, 400});
  auto& moves = t.app().state<pellaro::MoveWindowState>();
  type("keydown ctrl keydown Up");
  ASSERT_TRUE(t.pump_until([&] { return t.main()->outer_position().y <= 400 - 36; }, 5s));
  // With ctrl up, the later release of Up arrives without its modifier; the move has to end all
  // the same.
  type("keyup ctrl");  // the modifier first
  t.pump_for(50ms);
  type("keyup Up");
  ASSERT_TRUE(t.pump_until([&] { return moves.running_tasks.load() == 0; }, 5s));
  // No move task is left, so y must be the same 150 ms later.
  int stopped = t.main()->outer_position().y;
  t.pump_for(150ms);
  EXPECT_EQ(t.main()->outer_position().y, stopped);
  EXPECT_EQ(t.main()->outer_position().x, 400);
}

}  // namespace
