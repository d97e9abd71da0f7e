// The key-text grammar of the hot-key service and the binding records of update_shortcuts.
#include <gtest/gtest.h>

#include "platform/hotkeys/hotkeys.h"
#include "shell/args.h"
#include "shortcuts/bindings.h"

namespace hk = platform::hotkeys;
using shell::json;

namespace {

// Modifier order and letter case carry no meaning, "cmd" and "super" set the same bit, and the key
// comes back as one lower-case name. The last case shows that a key needs no modifier.
TEST(ParseShortcut, AcceptsTheRecorderKeysWithTheirModifiers) {
  struct Case {
    const char* text;
    std::uint8_t modifiers;
    const char* key;
  } cases[] = {
      {"cmd+shift+d", hk::super | hk::shift, "d"},
      {"super+d", hk::super, "d"},
      {"ctrl+backslash", hk::ctrl, "backslash"},
      {"Ctrl+Alt+Shift+F12", hk::ctrl | hk::alt | hk::shift, "f12"},
      {"alt+7", hk::alt, "7"},
      {"ctrl+up", hk::ctrl, "up"},
      {"ctrl+enter", hk::ctrl, "return"},  // synonyms fold to one key
      {"ctrl+escape", hk::ctrl, "esc"},
      {"shift+ctrl+bracketleft", hk::ctrl | hk::shift, "bracketleft"},
      {"ctrl+plus", hk::ctrl, "plus"},
      {"f5", 0, "f5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = hk::parse_shortcut(c.text);
    EXPECT_EQ(s.modifiers, c.modifiers);
    EXPECT_EQ(s.key, c.key);
  }
  // Shortcuts compare by modifiers and key, not by their text, so two spellings of one combination
  // are equal.
  EXPECT_EQ(hk::parse_shortcut("shift+cmd+D"), hk::parse_shortcut("cmd+shift+d"));
  EXPECT_NE(hk::parse_shortcut("ctrl+d"), hk::parse_shortcut("ctrl+shift+d"));
}

// A doubled or trailing "+" leaves an empty key name, which is why the plus key has to be spelled
// "plus". The update_shortcuts command quotes these texts after its own prefix, so a change of
// wording here shows up in its errors too.
TEST(ParseShortcut, RejectsWhatIsNotOneKeyWithModifiers) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty shortcut"},
      {"cmd+shift", "no key in `cmd+shift`"},  // modifiers only
      {"ctrl", "no key in `ctrl`"},
      {"ctrl+a+b", "more than one key in `ctrl+a+b`"},
      {"ctrl++", "empty key name in `ctrl++`"},
      {"ctrl+d+", "empty key name in `ctrl+d+`"},
      {"ctrl+bogus", "unknown key `bogus`"},
      {" ctrl+d", "unknown key ` ctrl`"},  // never trimmed
      {"ctrl+f0", "unknown key `f0`"},
      {"ctrl+f25", "unknown key `f25`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      hk::parse_shortcut(c.text);
      // Without this, a text that parses would throw nothing and the case would pass unnoticed.
      ADD_FAILURE() << "parsed";
    } catch (const hk::HotkeyError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// Gives the conversion's error text. The word "accepted" matches none of the expected reasons, so
// an input that converts when it should be refused fails the comparison.
std::string reject_reason(const json& j) {
  try {
    j.get<pellaro::ShortcutsConfig>();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ShortcutBindings, ReadsObjectsAndArraysAndIgnoresOtherKeys) {
  auto config = json{{"bindings",
                      {{"toggle_window",
                        {{"action", "toggle_window"}, {"key", "ctrl+backslash"}, {"enabled", true}, {"extra", 1}}},
                       {"screenshot", json::array({"other_name", "ctrl+shift+s", false})}}},
                     {"customActions", json::array()}}
                    .get<pellaro::ShortcutsConfig>();
  // Stops here on a wrong count, because operator[] below would insert an empty record for a
  // missing name.
  ASSERT_EQ(config.bindings.size(), 2u);
  EXPECT_EQ(config.bindings["toggle_window"].key, "ctrl+backslash");
  EXPECT_TRUE(config.bindings["toggle_window"].enabled);
  // The array form is positional: action, key, enabled. The action comes from the record and may
  // differ from the name it is stored under.
  EXPECT_EQ(config.bindings["screenshot"].action, "other_name");
  EXPECT_FALSE(config.bindings["screenshot"].enabled);

  // The whole config can be positional too: a one-element array whose element is the bindings map.
  auto wrapped = json::array({json{{"a", {{"action", "a"}, {"key", "ctrl+a"}, {"enabled", true}}}}});
  EXPECT_EQ(wrapped.get<pellaro::ShortcutsConfig>().bindings.at("a").key, "ctrl+a");
}

// Where a record is expected, an array is its positional form, so the error speaks of length: 0
// for the config, 2 for a binding. For the bindings map itself an array is a wrong type.
TEST(ShortcutBindings, RejectionsNameTheFieldOrTheRecord) {
  auto one = [](json binding) { return json{{"bindings", {{"a", binding}}}}; };
  struct Case {
    json input;
    const char* reason;
  } cases[] = {
      {json::object(), "missing field `bindings`"},
      {json{{"bindings", json::array()}}, "invalid type: sequence, expected a map"},
      {json::array(), "invalid length 0, expected struct ShortcutsConfig with 1 element"},
      {json("x"), "invalid type: string \"x\", expected struct ShortcutsConfig"},
      {one({{"key", "ctrl+a"}, {"enabled", true}}), "missing field `action`"},
      {one({{"action", "a"}, {"enabled", true}}), "missing field `key`"},
      {one({{"action", "a"}, {"key", "ctrl+a"}}), "missing field `enabled`"},
      {one({{"action", "a"}, {"key", 5}, {"enabled", true}}), "invalid type: integer `5`, expected a string"},
      {one({{"action", "a"}, {"key", "ctrl+a"}, {"enabled", "yes"}}),
       "invalid type: string \"yes\", expected a boolean"},
      {one(json::array({"a", "ctrl+a"})), "invalid length 2, expected struct ShortcutBinding with 3 elements"},
      {one(7), "invalid type: integer `7`, expected struct ShortcutBinding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    EXPECT_EQ(reject_reason(c.input), c.reason);
  }
}

}  // namespace
