#include "shell/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(RawJsonArrayParts, StandForTheOneArrayOfTheirElements) {
  auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  struct Case {
    std::vector<std::string_view> parts;
    const char* text;
  } cases[] = {
      {{"[]"}, "[]"},
      {{R"([{"a":1}])"}, R"([{"a":1}])"},
      {{R"([{"a":1},{"a":"x,y]"}])", "[]", R"([null])"}, R"([{"a":1},{"a":"x,y]"},null])"},
      {{"[]", "[2]"}, "[2]"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<std::uint8_t>> parts;
    for (auto part : c.parts) parts.push_back(bytes(part));
    auto value = shell::raw_json_array_parts(std::move(parts));
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(shell::is_raw_json_array_parts(value));
    EXPECT_FALSE(shell::is_raw_json(value));
    EXPECT_EQ(shell::to_json_text(value), c.text);
    EXPECT_EQ(shell::from_raw_json(value), shell::json::parse(c.text));
  }
  EXPECT_FALSE(shell::is_raw_json_array_parts(shell::json::array()));
  EXPECT_FALSE(shell::is_raw_json_array_parts(shell::json::array({shell::raw_json_from_text("[1]")})));
}

// The page's text is written by the shell's own writer; it must be the library's compact dump
// byte for byte: every ASCII byte (the escapes and what passes plain, at and around the
// eight-byte steps), multi-byte characters, ill-formed UTF-8 in values and keys (left to the
// library's replacement), every kind of number and nesting.
TEST(ToJsonText, SameTextAsTheLibrarysDump) {
  auto dumped = [](const shell::json& v) { return v.dump(-1, ' ', false, shell::json::error_handler_t::replace); };
  std::vector<shell::json> cases = {
      nullptr,
      true,
      false,
      0,
      -1,
      42,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      0.1,
      -0.0,
      1e300,
      2.5e-308,
      1.0,
      std::nan(""),
      "",
      "plain text",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \xFF byte",
      "\xC3",
      "\xE2\x82",
      "trailing \xF0\x9F\x98",
      "\xED\xA0\x80 surrogate",
      shell::json::array(),
      shell::json::object(),
      shell::json::array({1, "a", nullptr, shell::json::array({shell::json::object()})}),
      shell::json{{"z", 1}, {"a", {{"nested \"key\"", "v\\al"}}}, {"\xFF", "bad key"}, {"\n", 2.5}},
      shell::json::binary({1, 2, 3})};
  // Each ASCII byte alone, and at every offset of a run longer than two steps.
  for (int c = 0; c < 0x80; ++c) {
    cases.push_back(std::string(1, static_cast<char>(c)));
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 20u}) {
      std::string text(21, 'x');
      text[at] = static_cast<char>(c);
      cases.push_back(text);
    }
  }
  cases.push_back(std::string(3 << 20, 'A'));  // a large reply
  for (const auto& value : cases) ASSERT_EQ(shell::to_json_text(value), dumped(value)) << dumped(value).substr(0, 60);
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
