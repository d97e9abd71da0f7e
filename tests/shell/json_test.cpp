#include "shell/json.h"

#include <gtest/gtest.h>

namespace {

TEST(RawJson, KeepsFieldOrderAndSurvivesAsText) {
  shell::ordered_json record;
  record["fileName"] = "b.md";
  record["extension"] = "md";
  record["sizeBytes"] = 3;
  auto raw = shell::raw_json(shell::ordered_json::array({record}));
  EXPECT_TRUE(shell::is_raw_json(raw));
  EXPECT_EQ(shell::to_json_text(raw), R"([{"fileName":"b.md","extension":"md","sizeBytes":3}])");
  EXPECT_EQ(shell::from_raw_json(raw)[0]["sizeBytes"], 3);
  // Ordinary values are written sorted, with invalid UTF-8 replaced rather than throwing.
  EXPECT_EQ(shell::to_json_text(shell::json{{"b", 1}, {"a", "\xFF"}}), "{\"a\":\"\xEF\xBF\xBD\",\"b\":1}");
  EXPECT_FALSE(shell::is_raw_json(shell::json::binary({1, 2})));
}

// A binding sent with one of its fields twice must be refused, not read with either value.
TEST(ParseNotingDuplicates, NamesTheFirstRepeatedKeyOfAnyObject) {
  struct Case {
    const char* text;
    const char* duplicate;
  };
  const Case cases[] = {
      {R"({"cmd":"update_shortcuts","args":{"config":{"bindings":{"screenshot":{"action":"screenshot","key":"ctrl+a","enabled":true}}}}})",
       ""},
      {R"({"config":{"bindings":{"s":{"action":"s","key":"ctrl+a","key":"ctrl+b","enabled":true}}}})", "key"},
      {R"({"config":{"bindings":{},"bindings":{}}})", "bindings"},
      {R"([{"a":1},{"a":2}])", ""},  // the same key in two objects
      {R"({"a":{"b":1},"c":{"b":2,"d":[{"e":1,"e":2}]}})", "e"},
      {R"({"a":1,"b":{"x":1},"a":2})", "a"},  // after a nested object closes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string duplicate = "stale";
    auto value = shell::parse_json_noting_duplicates(c.text, duplicate);
    EXPECT_FALSE(value.is_discarded());
    EXPECT_EQ(duplicate, c.duplicate);
  }
  std::string duplicate;
  EXPECT_TRUE(shell::parse_json_noting_duplicates("{\"a\":", duplicate).is_discarded());
}

// A page's JSON.stringify writes a lone surrogate as "\ud800": the text is still read (the
// surrogate as U+FFFD), while pairs and escaped backslashes mean what they meant.
TEST(ParseNotingDuplicates, LoneSurrogateEscapesReadAsReplacementCharacter) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {R"(["a\ud800b"])", "a\uFFFDb"},
      {R"(["\udc00"])", "\uFFFD"},
      {R"(["\uD83D"])", "\uFFFD"},
      {R"(["\ud83d\ude00"])", "\U0001F600"},              // a pair is one character
      {R"(["\ud800\ud800\udc00"])", "\uFFFD\U00010000"},  // a high one, then a pair
      {R"(["\udc00\ud800"])", "\uFFFD\uFFFD"},            // the wrong order
      {R"(["\\ud800"])", "\\ud800"},                      // an escaped backslash, then text
      {R"(["\\\ud800"])", "\\\uFFFD"},
      {R"(["\ud800\n"])", "\uFFFD\n"},
      {R"(["\ud800"])", "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string duplicate;
    auto value = shell::parse_json_noting_duplicates(c.text, duplicate);
    ASSERT_FALSE(value.is_discarded());
    EXPECT_EQ(value[0], c.value);
  }
  std::string duplicate;
  EXPECT_TRUE(shell::parse_json_noting_duplicates(R"(["\ud800)", duplicate).is_discarded());
  EXPECT_TRUE(shell::parse_json_noting_duplicates(R"(["\ud8"])", duplicate).is_discarded());
}

}  // namespace
