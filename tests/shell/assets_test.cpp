/*
 * Checks how a request path becomes an asset path: an empty path or a lone slash gives
 * /index.html, a trailing slash is dropped and percent escapes are decoded. An incomplete or
 * non-hex escape stays as written, while decoded bytes that are not UTF-8 become U+FFFD, so %C0%A9
 * gives two.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

namespace {

TEST(Assets, PathRule) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/conversations/abc", "/conversations/abc"},
      {"/settings/general/", "/settings/general"},
      {"/assets/index.css/", "/assets/index.css"},
      {"/a%20b.txt", "/a b.txt"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/bad%ZZescape", "/bad%ZZescape"},
      {"/bad%FFbyte",
       "/bad\xEF\xBF\xBD"
       "byte"},
      // Ill-formed UTF-8 never reaches the asset table; a bad byte leaves its neighbours alone.
      {"/caf%C0%A9", "/caf\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%F4%90%80%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/%C3%A9%FF", "/\xC3\xA9\xEF\xBF\xBD"},
      {"/trailing%2", "/trailing%2"},
  };
  for (const auto& [request, expected] : cases) EXPECT_EQ(shell::asset_path_for(request), expected) << request;
}

}  // namespace
