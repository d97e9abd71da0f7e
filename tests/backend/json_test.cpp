// JSON from the backend: parsed as usual up to the nesting limit, refused beyond it.
#include "backend/json.h"

#include <gtest/gtest.h>

using pellaro::backend::kMaxJsonDepth;
using pellaro::backend::parse_json;
using shell::json;

namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost {} counts as one level, so the loop adds depth - 1 around it: depth 3 gives
// {"a":{"a":{}}}. A depth of 0 would wrap around in the closing count.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
  text += "{}";
  text += std::string(depth - 1, '}');
  return text;
}

}  // namespace

TEST(BackendJson, NestingUpToTheLimitOnly) {
  // Arrays and objects are tried separately, since both have to count towards the same limit:
  // exactly kMaxJsonDepth levels parse, one more throws.
  for (const auto& make : {nested_arrays, nested_objects}) {
    EXPECT_NO_THROW(parse_json(make(kMaxJsonDepth)));
    EXPECT_THROW(parse_json(make(kMaxJsonDepth + 1)), std::exception);
  }
  EXPECT_EQ(parse_json(R"({"type":"stt_final","text":"hi","n":[1,{"x":[]}]})"),
            json({{"type", "stt_final"}, {"text", "hi"}, {"n", {1, {{"x", json::array()}}}}}));
  EXPECT_THROW(parse_json("{\"type\":"), std::exception);
  EXPECT_THROW(parse_json(""), std::exception);
  // Brackets inside texts are no nesting.
  EXPECT_NO_THROW(parse_json(json(std::string(1000, '[')).dump()));
}

// The text is also invalid JSON, as nothing is closed. The message proves that the depth limit
// ended the parse, not the missing brackets at the end of 4194304 characters.
TEST(BackendJson, FourMebibytesOfOpeningBracketsStopAtTheLimit) {
  try {
    parse_json(std::string(4u << 20, '['));
    FAIL() << "parsed";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 64"), std::string::npos) << e.what();
  }
}
