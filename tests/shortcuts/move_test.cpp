#include <chrono>
// The held-key move of the overlay bar: one step at once, then one per period until the
// release; one repeat per direction. Timing bounds are deliberately loose.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shortcuts/actions.h"
#include "shortcuts/state.h"
#include "tests/shortcuts/harness.h"

using namespace std::chrono_literals;
using pellaro::MoveWindowState;
using pellaro::testing::config_of;
using pellaro::testing::ShortcutApp;
using shell::PhysicalPosition;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class MoveWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t.call("update_shortcuts", {{"config", config_of({{"move_window", "ctrl", true}})}}).ok);
    t.main()->set_position({500, 300});
    t.take_lines();
  }
  MoveWindowState& moves() { return t.app().state<MoveWindowState>(); }
  std::size_t running_directions() { return moves().stop_flags.lock()->size(); }
  bool settle() {
    return t.pump_until([&] { return moves().running_tasks.load() == 0; });
  }
  PhysicalPosition at() { return t.main()->outer_position(); }

  ShortcutApp t;
};

TEST_F(MoveWindow, TheFirstStepComesAtOnceBeforeAnyWait) {
  moves().repeat_period = 1s;
  ASSERT_TRUE(t.keys().press("ctrl+right"));
  ASSERT_TRUE(t.pump_until([&] { return at().x != 500; }, 2s));
  t.pump_for(200ms);
  EXPECT_EQ(at(), (PhysicalPosition{512, 300}));
  // The task sleeps in its wait; the release lets it end at its next turn.
  t.keys().release("ctrl+right");
  EXPECT_EQ(running_directions(), 0u);
  ASSERT_TRUE(settle());
  EXPECT_EQ(at(), (PhysicalPosition{512, 300}));

  // A tap: released before the main loop turns even once, it still makes its one step.
  ASSERT_TRUE(t.keys().press("ctrl+down"));
  t.keys().release("ctrl+down");
  ASSERT_TRUE(settle());
  EXPECT_EQ(at(), (PhysicalPosition{512, 312}));
}

TEST_F(MoveWindow, HoldingRepeatsAndReleasingStops) {
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.keys().press("ctrl+down"));
  // A loaded machine makes fewer steps; wait for a few rather than for a fixed time.
  ASSERT_TRUE(t.pump_until([&] { return at().y - 300 >= 3 * 12; }, 10s));
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  int moved = at().y - 300;
  EXPECT_EQ(moved % 12, 0);
  // Never faster than one step at once plus one per 16 ms.
  EXPECT_LE(moved / 12, elapsed.count() / 16 + 2);
  EXPECT_EQ(at().x, 500);

  int at_release = at().y;
  t.keys().release("ctrl+down");
  ASSERT_TRUE(settle());
  EXPECT_LE(at().y - at_release, 12);  // at most the step in progress
  int stopped = at().y;
  t.pump_for(100ms);
  EXPECT_EQ(at().y, stopped);
  EXPECT_THAT(t.take_lines(), IsEmpty());
}

TEST_F(MoveWindow, AutoRepeatStartsNoSecondTask) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(t.keys().press("ctrl+left"));
    t.pump_for(5ms);
  }
  EXPECT_EQ(moves().running_tasks.load(), 1);
  EXPECT_EQ(running_directions(), 1u);
  t.pump_for(100ms);
  t.keys().release("ctrl+left");
  ASSERT_TRUE(settle());
  // One task's worth of steps: 100+ ms at 16 ms, not five tasks' worth.
  EXPECT_LE((500 - at().x) / 12, 16);
}

TEST_F(MoveWindow, TwoDirectionsRunTogether) {
  t.keys().press("ctrl+up");
  t.keys().press("ctrl+right");
  EXPECT_EQ(moves().running_tasks.load(), 2);
  ASSERT_TRUE(t.pump_until([&] { return at().x >= 548 && at().y <= 252; }, 3s));
  // Releasing a direction that is not running changes nothing.
  pellaro::shortcuts::stop_move_window(t.app(), "down");
  EXPECT_EQ(running_directions(), 2u);
  t.keys().release("ctrl+up");
  t.pump_until([&] { return moves().running_tasks.load() == 1; });
  int y = at().y;
  t.pump_for(100ms);
  EXPECT_EQ(at().y, y);
  EXPECT_GT(at().x, 548);  // right still moving
}

TEST_F(MoveWindow, UpdateShortcutsStopsEveryMove) {
  t.keys().press("ctrl+up");
  t.keys().press("ctrl+left");
  ASSERT_TRUE(t.pump_until([&] { return at().x < 500 && at().y < 300; }, 3s));
  ASSERT_TRUE(t.call("update_shortcuts", {{"config", config_of({{"move_window", "ctrl", true}})}}).ok);
  EXPECT_EQ(running_directions(), 0u);
  ASSERT_TRUE(settle());
  auto stopped = at();
  t.pump_for(100ms);
  EXPECT_EQ(at(), stopped);
  // The keys still work afterwards.
  t.keys().press("ctrl+down");
  ASSERT_TRUE(t.pump_until([&] { return at().y > stopped.y; }, 2s));
  t.keys().release("ctrl+down");
}

TEST_F(MoveWindow, OneStepAndItsFailures) {
  using pellaro::shortcuts::handle_move_window;
  handle_move_window(t.app(), "left");
  handle_move_window(t.app(), "up");
  EXPECT_EQ(at(), (PhysicalPosition{488, 288}));
  handle_move_window(t.app(), "UP");
  t.main()->set_position({-5, 2});
  handle_move_window(t.app(), "up");  // nothing keeps the bar on screen
  EXPECT_EQ(at(), (PhysicalPosition{-5, -10}));
  t.main()->fail("set_position", "refused");
  handle_move_window(t.app(), "down");
  t.main()->fail("outer_position", "unknown");
  handle_move_window(t.app(), "down");
  t.main()->heal();
  EXPECT_EQ(at(), (PhysicalPosition{-5, -10}));
  t.main()->destroy();
  handle_move_window(t.app(), "down");
  EXPECT_THAT(t.take_lines(), ElementsAre("Invalid direction: UP", "Failed to set window position: refused",
                                          "Failed to get window position: unknown", "Main window not found"));
}

}  // namespace
