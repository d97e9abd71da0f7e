/*
 * Checks that a star, single or double, matches across slashes, and that a pattern must cover the
 * whole text: main does not match main2.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

TEST(Permissions, GlobMatching) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"https://*", "https://example.com/a/b/c?q=1", true},
      {"https://*", "file:///etc/passwd", false},
      {"http://**", "http://x/y", true},
      {"mailto:*", "mailto:a@b.c", true},
      {"main", "main", true},
      {"main", "main2", false},
  };
  for (const auto& [pattern, text, match] : cases) EXPECT_EQ(shell::glob_match(pattern, text), match) << text;
}

}  // namespace
