// update_shortcuts and the registered map, with the fake hot-key service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shortcuts/registry.h"
#include "shortcuts/state.h"
#include "tests/shortcuts/harness.h"

using pellaro::testing::config_of;
using pellaro::testing::ShortcutApp;
using shell::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// Seven bindings in the form update_shortcuts takes. The move_window key holds modifiers only; the
// four arrow keys are added on registration, so these seven become 6 + 4 = 10 shortcuts.
json linux_defaults() {
  return config_of({{"toggle_dashboard", "ctrl+shift+d", true},
                    {"toggle_window", "ctrl+backslash", true},
                    {"focus_input", "ctrl+shift+i", true},
                    {"move_window", "ctrl", true},
                    {"system_audio", "ctrl+shift+m", true},
                    {"audio_recording", "ctrl+shift+a", true},
                    {"screenshot", "ctrl+shift+s", true}});
}

// Asks the fake service rather than the application's own map, since the two can differ, for
// example after a refused unregistration.
std::vector<std::string> registered_texts(ShortcutApp& t) {
  std::vector<std::string> out;
  for (const auto& s : t.keys().registered()) out.push_back(s.text());
  return out;
}

TEST(UpdateShortcuts, NothingIsRegisteredAtStart) {
  ShortcutApp t;
  // Starting the application leaves the map empty; it is filled once update_shortcuts is called.
  EXPECT_EQ(t.call("check_shortcuts_registered").value, false);
  EXPECT_EQ(t.call("get_registered_shortcuts").value, json::object());
  EXPECT_THAT(registered_texts(t), IsEmpty());
}

TEST(UpdateShortcuts, RegistersTheDefaultsWithTheFourMoveDirections) {
  ShortcutApp t;
  auto r = t.call("update_shortcuts", {{"config", linux_defaults()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(t.call("get_registered_shortcuts").value, (json{{"toggle_dashboard", "ctrl+shift+d"},
                                                            {"toggle_window", "ctrl+backslash"},
                                                            {"focus_input", "ctrl+shift+i"},
                                                            {"move_window_up", "ctrl+up"},
                                                            {"move_window_down", "ctrl+down"},
                                                            {"move_window_left", "ctrl+left"},
                                                            {"move_window_right", "ctrl+right"},
                                                            {"system_audio", "ctrl+shift+m"},
                                                            {"audio_recording", "ctrl+shift+a"},
                                                            {"screenshot", "ctrl+shift+s"}}));
  EXPECT_EQ(t.call("check_shortcuts_registered").value, true);
  EXPECT_EQ(t.keys().registered().size(), 10u);

  auto lines = t.take_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Updating shortcuts with 7 bindings");
  // The four directions in their fixed order, where the map puts "move_window".
  auto up = std::find(lines.begin(), lines.end(), "Registered shortcut: move_window_up -> ctrl+up");
  // Has to stop the test on failure: the range up to "up + 4" below would run past the end of the
  // vector.
  ASSERT_NE(up, lines.end());
  EXPECT_THAT(std::vector<std::string>(up, up + 4),
              ElementsAre("Registered shortcut: move_window_up -> ctrl+up",
                          "Registered shortcut: move_window_down -> ctrl+down",
                          "Registered shortcut: move_window_left -> ctrl+left",
                          "Registered shortcut: move_window_right -> ctrl+right"));
  // One heading plus 10 registrations. An extra line would mean an error or an unregistration,
  // neither of which belongs to a first call.
  EXPECT_EQ(lines.size(), 11u);
  EXPECT_THAT(t.take_events(), IsEmpty());
}

// A skipped binding is not an error: the call still succeeds and the name is missing from the map.
// Disabled records are passed over without failing on their key, so "ctrl+nonsense" does not
// matter. The move key is trimmed before it is tested for emptiness, so blanks alone count as no
// key, while "ctrl+alt" with blanks around it becomes "ctrl+alt" and then "ctrl+alt+up".
TEST(UpdateShortcuts, SkipsDisabledAndEmptyBindingsAndTrimsOnlyTheMoveKey) {
  struct Case {
    const char* name;
    json config;
    json map;
  } cases[] = {
      {"disabled binding with an invalid key",
       config_of({{"screenshot", "ctrl+nonsense", false}, {"focus_input", "", true}}), json::object()},
      {"move key with blanks", config_of({{"move_window", "  ctrl+alt \t", true}}),
       json{{"move_window_up", "ctrl+alt+up"},
            {"move_window_down", "ctrl+alt+down"},
            {"move_window_left", "ctrl+alt+left"},
            {"move_window_right", "ctrl+alt+right"}}},
      {"move key of blanks only", config_of({{"move_window", "   ", true}}), json::object()},
      {"disabled move", config_of({{"move_window", "ctrl", false}}), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShortcutApp t;
    auto r = t.call("update_shortcuts", {{"config", c.config}});
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(t.call("get_registered_shortcuts").value, c.map);
    EXPECT_EQ(t.keys().registered().size(), c.map.size());
  }
}

// The whole config is parsed before anything is touched. In the first case a_custom is valid, yet
// its ctrl+j is not registered either, because screenshot is bad. The move case fails on the text
// after the direction is added: "ctrl+q" becomes "ctrl+q+up", which has two keys.
TEST(UpdateShortcuts, AnInvalidKeyChangesNothing) {
  struct Case {
    json config;
    std::string error;
  } cases[] = {
      {config_of({{"a_custom", "ctrl+j", true}, {"screenshot", "ctrl+shift+nonsense", true}}),
       "Invalid shortcut 'ctrl+shift+nonsense' for action 'screenshot': unknown key `nonsense`"},
      // Other keys are handed to the parser as they are.
      {config_of({{"screenshot", " ctrl+s", true}}),
       "Invalid shortcut ' ctrl+s' for action 'screenshot': unknown key ` ctrl`"},
      {config_of({{"move_window", "ctrl+q", true}}),
       "Invalid shortcut 'ctrl+q+up' for move_window: more than one key in `ctrl+q+up`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ShortcutApp t;
    ASSERT_TRUE(t.call("update_shortcuts",
                       {{"config", config_of({{"focus_input", "ctrl+shift+i", true}, {"move_window", "ctrl", true}})}})
                    .ok);
    t.keys().press("ctrl+up");  // a move is running
    t.take_lines();
    t.take_events();

    auto r = t.call("update_shortcuts", {{"config", c.config}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
    // Just the heading and the error: an "Unregistered shortcut" line here would show that the old
    // set had been taken down before the check.
    EXPECT_THAT(t.take_lines(), ElementsAre(::testing::StartsWith("Updating shortcuts with "), c.error));
    EXPECT_EQ(t.call("get_registered_shortcuts").value.size(), 5u);
    EXPECT_EQ(t.keys().registered().size(), 5u);
    // The stop flag is still listed, so the running move was left alone; a successful update would
    // have emptied this list. The key is never released here, and the ShortcutApp destructor ends
    // the move.
    EXPECT_EQ(t.app().state<pellaro::MoveWindowState>().stop_flags.lock()->count("up"), 1u);
    // The old shortcuts still work.
    EXPECT_TRUE(t.keys().press("ctrl+shift+i"));
    EXPECT_THAT(t.take_events(), ElementsAre("focus-text-input"));
  }
}

// The old set goes first, then the new one is registered. A refused unregistration is printed but
// neither fails the call nor stops the rest.
TEST(UpdateShortcuts, ReplacesTheWholeSet) {
  ShortcutApp t;
  ASSERT_TRUE(t.call("update_shortcuts", {{"config", config_of({{"a", "ctrl+a", true}, {"b", "ctrl+b", true}})}}).ok);
  t.keys().fail_unregister("ctrl+b", "refused");
  t.take_lines();

  auto r = t.call("update_shortcuts", {{"config", config_of({{"c", "ctrl+c", true}})}});
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_THAT(t.take_lines(),
              ElementsAre("Updating shortcuts with 1 bindings", "Unregistered shortcut: a -> ctrl+a",
                          "Failed to unregister shortcut ctrl+b: refused", "Registered shortcut: c -> ctrl+c"));
  // The entry whose unregistration failed leaves the map all the same.
  EXPECT_EQ(t.call("get_registered_shortcuts").value, (json{{"c", "ctrl+c"}}));

  ASSERT_TRUE(t.call("update_shortcuts", {{"config", json{{"bindings", json::object()}}}}).ok);
  // No second attempt for ctrl+b: unregistering goes by the application's map, which dropped that
  // entry in the previous update.
  EXPECT_THAT(t.take_lines(), ElementsAre("Updating shortcuts with 0 bindings", "Unregistered shortcut: c -> ctrl+c"));
  EXPECT_EQ(t.call("check_shortcuts_registered").value, false);
  EXPECT_EQ(t.call("get_registered_shortcuts").value, json::object());
  EXPECT_THAT(registered_texts(t), ElementsAre("ctrl+b"));  // the fake kept the one it refused to let go
}

// A refused registration does not end the loop: d is still registered after b and c fail. The call
// then answers with an error naming the refused ones, while the successful ones stay in force.
TEST(UpdateShortcuts, RefusedRegistrationsAreReportedAndLeftOut) {
  ShortcutApp t;
  // Hidden, and still sent the error event: delivery does not depend on visibility.
  auto dashboard = t.add_dashboard(false);
  t.keys().fail_register("ctrl+j", "taken by another application");
  // "a" comes before "b" in the map, so "b" is the second registration of ctrl+k.
  auto r = t.call(
      "update_shortcuts",
      {{"config",
        config_of({{"a", "ctrl+k", true}, {"b", "ctrl+k", true}, {"c", "ctrl+j", true}, {"d", "ctrl+l", true}})}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "Some shortcuts could not be registered: b (ctrl+k) - `ctrl+k` is already registered; "
            "c (ctrl+j) - taken by another application");
  EXPECT_EQ(t.call("get_registered_shortcuts").value, (json{{"a", "ctrl+k"}, {"d", "ctrl+l"}}));
  EXPECT_THAT(t.take_lines(), ElementsAre("Updating shortcuts with 4 bindings", "Registered shortcut: a -> ctrl+k",
                                          "Failed to register b shortcut: `ctrl+k` is already registered",
                                          "Failed to register c shortcut: taken by another application",
                                          "Registered shortcut: d -> ctrl+l"));
  // The event carries the same failures as the answer, but as triples of name, key and reason,
  // gathered in a single event.
  json payload = json::array({json::array({"b", "ctrl+k", "`ctrl+k` is already registered"}),
                              json::array({"c", "ctrl+j", "taken by another application"})});
  shell::MainThread::drain();
  for (const char* label : {"main", "dashboard"}) {
    SCOPED_TRACE(label);
    auto events = t.window(label)->events("shortcut-registration-error");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value, payload);
  }
}

// Delivery of the error event depends on the main window: without it even a visible dashboard gets
// nothing, and the error answer still names the refused shortcut.
TEST(UpdateShortcuts, WithoutMainTheFailureIsOnlyAnswered) {
  ShortcutApp t;
  auto dashboard = t.add_dashboard(true);
  t.main()->destroy();
  // Confirms that the destroyed window has also left the application, which the backend's
  // on_destroyed callback sees to; otherwise the test would prove nothing.
  ASSERT_EQ(t.app().get_window("main"), nullptr);
  auto r = t.call("update_shortcuts", {{"config", config_of({{"a", "ctrl+k", true}, {"b", "ctrl+k", true}})}});
  EXPECT_EQ(r.value, "Some shortcuts could not be registered: b (ctrl+k) - `ctrl+k` is already registered");
  EXPECT_THAT(t.take_events("dashboard"), IsEmpty());
}

// Both calls fail while the arguments are converted, before the handler prints its heading; hence
// no lines at the end. An absent config and a malformed one share the prefix and differ in the
// reason.
TEST(UpdateShortcuts, BadArgumentsAreRejectedWithTheReason) {
  ShortcutApp t;
  auto missing = t.call("update_shortcuts", json::object());
  EXPECT_EQ(missing.value,
            "invalid args `config` for command `update_shortcuts`: command update_shortcuts missing "
            "required key config");
  auto bad = t.call("update_shortcuts", {{"config", {{"bindings", {{"a", {{"action", "a"}, {"key", "ctrl+a"}}}}}}}});
  EXPECT_EQ(bad.value, "invalid args `config` for command `update_shortcuts`: missing field `enabled`");
  EXPECT_THAT(t.take_lines(), IsEmpty());
}

// An unparsable key is answered with the value false, and the parser's reason is printed instead
// of returned.
TEST(ValidateShortcutKey, AnswersWhetherTheServiceParsesIt) {
  ShortcutApp t;
  for (const char* key : {"ctrl+shift+d", "cmd+backslash", "alt+f4", "ctrl+shift+bracketright"})
    EXPECT_EQ(t.call("validate_shortcut_key", {{"key", key}}).value, true) << key;
  EXPECT_THAT(t.take_lines(), IsEmpty());
  EXPECT_EQ(t.call("validate_shortcut_key", {{"key", "cmd+shift"}}).value, false);
  EXPECT_EQ(t.call("validate_shortcut_key", {{"key", "ctrl+wat"}}).value, false);
  EXPECT_THAT(t.take_lines(), ElementsAre("Invalid shortcut 'cmd+shift': no key in `cmd+shift`",
                                          "Invalid shortcut 'ctrl+wat': unknown key `wat`"));
  // The service's call log stays empty: validation parses the text and registers nothing.
  EXPECT_THAT(t.keys().calls(), IsEmpty());
}

// The handler looks the pressed shortcut up in the registered map to get its name. The name
// screenshot has an event of its own; one without, such as my_action, is sent as
// "custom-shortcut-triggered".
TEST(ShortcutHandler, DispatchesByTheRegisteredMap) {
  ShortcutApp t;
  ASSERT_TRUE(t.call("update_shortcuts", {{"config", config_of({{"screenshot", "ctrl+shift+s", true},
                                                                {"my_action", "alt+x", true},
                                                                {"move_window", "ctrl", true}})}})
                  .ok);
  t.take_lines();
  t.take_events();

  // Releasing an ordinary shortcut does nothing.
  EXPECT_TRUE(t.keys().release("ctrl+shift+s"));
  // Releases matter for the move directions, where they end the repeat; for this shortcut the
  // release is dropped silently.
  EXPECT_THAT(t.take_lines(), IsEmpty());
  EXPECT_THAT(t.take_events(), IsEmpty());

  EXPECT_TRUE(t.keys().press("ctrl+shift+s"));
  EXPECT_TRUE(t.keys().press("alt+x"));
  EXPECT_THAT(t.take_lines(), ElementsAre("Shortcut triggered: screenshot", "Shortcut triggered: my_action"));
  EXPECT_THAT(t.take_events(), ElementsAre("trigger-screenshot", "custom-shortcut-triggered"));

  // A shortcut the map does not hold (the service reported it anyway) does nothing.
  pellaro::shortcuts::handle_global_shortcut(t.app(), platform::hotkeys::parse_shortcut("ctrl+shift+q"),
                                             platform::hotkeys::KeyState::pressed);
  EXPECT_THAT(t.take_lines(), IsEmpty());
  EXPECT_THAT(t.take_events(), IsEmpty());
}

// A poisoned lock still guards a usable map, so the code that takes it prints a line naming itself
// and carries on with the data it finds. The lock is poisoned afresh before each use, which ties
// each line to one caller.
TEST(ShortcutLocks, APoisonedLockIsTakenOverWithItsLine) {
  ShortcutApp t;
  ASSERT_TRUE(t.call("update_shortcuts", {{"config", config_of({{"screenshot", "ctrl+shift+s", true}})}}).ok);
  auto& registered = t.app().state<pellaro::RegisteredShortcuts>().shortcuts;
  t.take_lines();

  registered.poison();
  EXPECT_EQ(t.call("get_registered_shortcuts").value, (json{{"screenshot", "ctrl+shift+s"}}));
  registered.poison();
  EXPECT_EQ(t.call("check_shortcuts_registered").value, true);
  registered.poison();
  t.keys().press("ctrl+shift+s");
  EXPECT_THAT(t.take_lines(),
              ElementsAre("Mutex poisoned in get_registered_shortcuts, recovering...",
                          "Mutex poisoned in check_shortcuts_registered, recovering...",
                          "Mutex poisoned in handler, recovering...", "Shortcut triggered: screenshot"));
  registered.poison();
  EXPECT_TRUE(t.call("update_shortcuts", {{"config", config_of({})}}).ok);
  // The entry is still there to be unregistered, so the update works on the recovered map instead
  // of starting from an empty one.
  EXPECT_THAT(t.take_lines(), ElementsAre("Updating shortcuts with 0 bindings",
                                          "Mutex poisoned in unregister_all_shortcuts, recovering...",
                                          "Unregistered shortcut: screenshot -> ctrl+shift+s"));
}

}  // namespace
