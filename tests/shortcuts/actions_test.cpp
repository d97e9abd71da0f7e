// What each shortcut action does to the bar and the dashboard, and what it tells the page.
#include "shortcuts/actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/shortcuts/harness.h"

using pellaro::shortcuts::handle_shortcut_action;
using pellaro::testing::ShortcutApp;
using shell::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// One action run against a bar in a known state. The faults make named window operations fail with
// the given text, events and lines are what the page is sent and what is printed, in order, and
// the last two fields are the bar's state once the faults are lifted.
struct Case {
  const char* name;
  const char* action;
  bool visible;  // the bar before the action
  std::vector<std::pair<std::string, std::string>> faults;
  std::vector<std::string> events;
  std::vector<std::string> lines;
  bool visible_after;
  bool focused_after;
};

// The rows fix how each action treats failure. focus_input swallows errors and sends its event
// regardless; system_audio and audio_recording give up when the bar cannot be shown but carry on
// after a failed focus; toggle_window gives up when it cannot tell whether the bar is visible, yet
// goes on after a failed hide, show or focus.
TEST(ShortcutActions, ActOnTheBarAndTellThePage) {
  // A visible bar gets focus from focus_input but not from system_audio, which focuses a bar it
  // had to show. For system_audio a failed visibility query has the effect of a visible bar: the
  // hidden bar stays hidden, nothing is printed and the event still goes out.
  const Case cases[] = {
      {"screenshot never shows the bar", "screenshot", false, {}, {"trigger-screenshot"}, {}, false, false},
      {"focus_input on a visible bar", "focus_input", true, {}, {"focus-text-input"}, {}, true, true},
      {"focus_input on a hidden bar", "focus_input", false, {}, {"focus-text-input"}, {}, true, true},
      {"focus_input drops every failure",
       "focus_input",
       false,
       {{"is_visible", "no"}, {"set_focus", "no"}},
       {"focus-text-input"},
       {},
       false,
       false},
      {"focus_input ignores a failed show",
       "focus_input",
       false,
       {{"show", "no"}},
       {"focus-text-input"},
       {},
       false,
       true},
      {"system_audio on a visible bar", "system_audio", true, {}, {"toggle-system-audio"}, {}, true, false},
      {"system_audio shows a hidden bar", "system_audio", false, {}, {"toggle-system-audio"}, {}, true, true},
      {"system_audio stops when the bar cannot show",
       "system_audio",
       false,
       {{"show", "denied"}},
       {},
       {"Failed to show window: denied"},
       false,
       false},
      {"system_audio goes on after a failed focus",
       "system_audio",
       false,
       {{"set_focus", "nope"}},
       {"toggle-system-audio"},
       {"Failed to focus window: nope"},
       true,
       false},
      {"system_audio with a failed visibility query",
       "system_audio",
       false,
       {{"is_visible", "?"}},
       {"toggle-system-audio"},
       {},
       false,
       false},
      {"audio_recording shows a hidden bar", "audio_recording", false, {}, {"start-audio-recording"}, {}, true, true},
      {"audio_recording stops silently when the bar cannot show",
       "audio_recording",
       false,
       {{"show", "denied"}},
       {},
       {},
       false,
       false},
      {"audio_recording goes on after a failed focus",
       "audio_recording",
       false,
       {{"set_focus", "nope"}},
       {"start-audio-recording"},
       {"Failed to focus window: nope"},
       true,
       false},
      {"toggle_window hides a visible bar", "toggle_window", true, {}, {"handle-app-icon-on-hide"}, {}, false, false},
      {"toggle_window shows a hidden bar",
       "toggle_window",
       false,
       {},
       {"handle-app-icon-on-show", "focus-text-input"},
       {},
       true,
       true},
      {"toggle_window stops when visibility is unknown",
       "toggle_window",
       true,
       {{"is_visible", "gone"}},
       {},
       {"Failed to check window visibility: gone"},
       true,
       false},
      {"toggle_window goes on after a failed hide",
       "toggle_window",
       true,
       {{"hide", "stuck"}},
       {"handle-app-icon-on-hide"},
       {"Failed to hide window: stuck"},
       true,
       false},
      {"toggle_window goes on after failed show and focus",
       "toggle_window",
       false,
       {{"show", "a"}, {"set_focus", "b"}},
       {"handle-app-icon-on-show", "focus-text-input"},
       {"Failed to show window: a", "Failed to focus window: b"},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each row keeps windows, faults and recorded events from leaking into the next.
    ShortcutApp t;
    auto main = t.main();
    c.visible ? main->show() : main->hide();
    // Focus is cleared so that a true focused_after has to come from the action.
    main->set_focused(false);
    // Faults go in after the setup, or a row that fails show or hide would spoil its own starting
    // state.
    for (const auto& [op, text] : c.faults) main->fail(op, text);
    // Throws away what the setup may have sent, so the comparison below sees the action's events
    // alone.
    t.take_events();

    handle_shortcut_action(t.app(), c.action);

    EXPECT_EQ(t.take_events(), c.events);
    EXPECT_EQ(t.take_lines(), c.lines);
    // A row may have made is_visible fail, so the faults must be lifted before the state is read.
    main->heal();
    EXPECT_EQ(main->is_visible(), c.visible_after);
    EXPECT_EQ(main->is_focused(), c.focused_after);
  }
}

// A name that is no built-in action is passed on to the page in custom-shortcut-triggered, with
// the name as its payload.
TEST(ShortcutActions, OtherNamesAreCustomActions) {
  ShortcutApp t;
  handle_shortcut_action(t.app(), "my-macro-7");
  // Runs queued main-thread work, so an event still waiting there is recorded before the check.
  shell::MainThread::drain();
  auto events = t.main()->events("custom-shortcut-triggered");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, (json{{"action", "my-macro-7"}}));
}

TEST(ShortcutActions, AFailedEventIsPrinted) {
  ShortcutApp t;
  // A native listener that throws makes sending fail.
  for (const char* event : {"trigger-screenshot", "toggle-system-audio", "start-audio-recording",
                            "custom-shortcut-triggered", "handle-app-icon-on-hide"})
    t.app().listen(event, [](const json&) { throw shell::Error("no route"); });
  // With the bar visible, toggle_window takes the hiding branch, whose event is one of those that
  // fail, and the audio actions have no need to show the bar first.
  t.main()->show();
  for (const char* action : {"screenshot", "system_audio", "audio_recording", "custom", "toggle_window"})
    handle_shortcut_action(t.app(), action);
  // Each failure is printed and does not escape to the caller, so the next action still runs: five
  // actions give five lines in the order called.
  EXPECT_THAT(
      t.take_lines(),
      ElementsAre("Failed to emit screenshot event: no route", "Failed to emit system audio event: no route",
                  "Failed to emit audio recording event: no route", "Failed to emit custom shortcut event: no route",
                  "Failed to emit handle-app-icon-on-hide event: no route"));
}

TEST(ShortcutActions, WithoutMainNothingHappens) {
  ShortcutApp t;
  // The dashboard stays open so that an event sent to it in place of the missing bar would show up
  // below.
  auto dashboard = t.add_dashboard(true);
  t.main()->destroy();
  // toggle_dashboard is left out, since it acts on the dashboard and not on the bar.
  for (const char* action : {"screenshot", "focus_input", "system_audio", "audio_recording", "toggle_window", "x"})
    handle_shortcut_action(t.app(), action);
  EXPECT_THAT(t.take_lines(), IsEmpty());
  EXPECT_THAT(t.take_events("dashboard"), IsEmpty());
}

TEST(ShortcutActions, ToggleDashboardHidesThenShowsAndFocuses) {
  ShortcutApp t;
  // Starts visible, so the first toggle hides it and the second must both show and focus it.
  auto dashboard = t.add_dashboard(true);
  handle_shortcut_action(t.app(), "toggle_dashboard");
  EXPECT_FALSE(dashboard->is_visible());
  handle_shortcut_action(t.app(), "toggle_dashboard");
  EXPECT_TRUE(dashboard->is_visible());
  EXPECT_TRUE(dashboard->is_focused());
  EXPECT_THAT(t.take_lines(), IsEmpty());

  dashboard->fail("is_visible", "unknown");
  handle_shortcut_action(t.app(), "toggle_dashboard");
  dashboard->heal();
  // Hidden again and without focus, so the next toggle takes the showing branch. Focus is still
  // tried after the show fails, which gives two lines.
  dashboard->hide();
  dashboard->set_focused(false);
  dashboard->fail("show", "s");
  dashboard->fail("set_focus", "f");
  handle_shortcut_action(t.app(), "toggle_dashboard");
  dashboard->heal();
  // Visible once more, so this toggle goes to hide, the one operation now set to fail.
  dashboard->show();
  dashboard->fail("hide", "h");
  handle_shortcut_action(t.app(), "toggle_dashboard");
  // The lines of three toggles collected together: one for the visibility query, two for show and
  // focus, one for hide.
  EXPECT_THAT(t.take_lines(),
              ElementsAre("Failed to check dashboard visibility: unknown", "Failed to show dashboard window: s",
                          "Failed to focus dashboard window: f", "Failed to hide dashboard window: h"));
}

// The shortcut and the command go by one rule: a minimised dashboard is hidden, so
// toggling brings it back rather than hiding it for good.
TEST(ShortcutActions, ToggleDashboardTreatsAMinimisedDashboardAsHidden) {
  for (bool by_shortcut : {true, false}) {
    SCOPED_TRACE(by_shortcut ? "shortcut" : "command");
    ShortcutApp t;
    auto dashboard = t.add_dashboard(true);
    // Created visible and then minimised, with focus cleared: one toggle must restore, show and
    // focus the window.
    dashboard->minimize();
    dashboard->set_focused(false);
    if (by_shortcut)
      handle_shortcut_action(t.app(), "toggle_dashboard");
    else
      ASSERT_TRUE(t.call("toggle_dashboard").ok);
    EXPECT_TRUE(dashboard->is_visible());
    EXPECT_FALSE(dashboard->is_minimized());
    EXPECT_TRUE(dashboard->is_focused());
    EXPECT_THAT(t.take_lines(), IsEmpty());
  }
}

TEST(ShortcutActions, ToggleDashboardCreatesAMissingDashboard) {
  ShortcutApp t;
  // Precondition: with a dashboard already there, the toggle would hide or show it and print
  // nothing on success.
  ASSERT_EQ(t.app().get_window("dashboard"), nullptr);
  handle_shortcut_action(t.app(), "toggle_dashboard");
  auto lines = t.take_lines();
  // One line is expected whichever way creation goes, so the test does not depend on a dashboard
  // being creatable where it runs.
  ASSERT_EQ(lines.size(), 1u);
  // The window module makes the dashboard; either it did, or its error is printed.
  if (auto dashboard = t.app().get_window("dashboard")) {
    EXPECT_EQ(lines[0], "Dashboard window created and shown successfully");
    EXPECT_TRUE(dashboard->is_visible());
  } else {
    EXPECT_THAT(lines[0], ::testing::StartsWith("Failed to create/show dashboard window: "));
  }
}

// Errors of this command come back as its answer and are not printed, as the empty list of lines
// at the end confirms.
TEST(WindowSettings, AlwaysOnTop) {
  ShortcutApp t;
  EXPECT_TRUE(t.call("set_always_on_top", {{"enabled", true}}).ok);
  EXPECT_TRUE(t.main()->is_always_on_top());
  EXPECT_TRUE(t.call("set_always_on_top", {{"enabled", false}}).ok);
  EXPECT_FALSE(t.main()->is_always_on_top());

  t.main()->fail("set_always_on_top", "the window manager said no");
  EXPECT_EQ(t.call("set_always_on_top", {{"enabled", true}}).value,
            "Failed to set always on top: the window manager said no");
  // The fault on the window is still set, yet the answer names the missing argument: a bad call is
  // refused before the window's error can arise.
  EXPECT_EQ(t.call("set_always_on_top", json::object()).value,
            "invalid args `enabled` for command `set_always_on_top`: command set_always_on_top missing required key "
            "enabled");
  // The argument is valid this time, so the answer comes from the failed window lookup.
  t.main()->destroy();
  EXPECT_EQ(t.call("set_always_on_top", {{"enabled", true}}).value, "Main window not found");
  EXPECT_THAT(t.take_lines(), IsEmpty());
}

// Visibility maps inversely to skip_taskbar: visible false sets it on the dashboard and visible
// true clears it.
TEST(WindowSettings, AppIconIsTheTaskBarEntryOfTheWindowsButTheBar) {
  ShortcutApp t;
  auto dashboard = t.add_dashboard(true);
  // The starting state matters: the dashboard has an entry and the bar has none, so a change to
  // either can be seen below.
  ASSERT_TRUE(t.main()->skip_taskbar());
  ASSERT_FALSE(dashboard->skip_taskbar());

  EXPECT_TRUE(t.call("set_app_icon_visibility", {{"visible", false}}).ok);
  EXPECT_TRUE(dashboard->skip_taskbar());
  EXPECT_TRUE(t.call("set_app_icon_visibility", {{"visible", true}}).ok);
  EXPECT_FALSE(dashboard->skip_taskbar());
  EXPECT_TRUE(t.main()->skip_taskbar());  // the overlay bar never gets an entry

  // Unlike a failure of set_always_on_top, this one is both answered and printed, with the same
  // text.
  dashboard->fail("set_skip_taskbar", "no window manager");
  auto r = t.call("set_app_icon_visibility", {{"visible", false}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Failed to set activation policy: no window manager");
  EXPECT_THAT(t.take_lines(), ElementsAre("Failed to set activation policy: no window manager"));
}

}  // namespace
