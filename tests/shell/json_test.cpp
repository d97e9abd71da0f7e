#include <gtest/gtest.h>

#include "shell/json.h"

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

}  // namespace
