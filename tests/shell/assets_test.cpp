#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/embedded_assets.h"

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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

TEST(Assets, EveryEmbeddedEntryMatchesTheBuildFolderByteForByte) {
  const auto& table = config::embedded_assets();
  ASSERT_NE(table.find("/index.html"), nullptr);
  std::filesystem::path dist = PELLARO_WEB_DIST;
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    auto path = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    const auto* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    auto body = shell::brotli_decompress(asset->compressed);
    ASSERT_TRUE(body) << path;
    EXPECT_EQ(*body, read_file(entry.path())) << path;
  }
  EXPECT_EQ(files, table.entries().size());
}

TEST(Assets, ServingFallsBackToTheEntryDocument) {
  const auto& table = config::embedded_assets();
  auto index = shell::serve_asset(table, "/");
  EXPECT_EQ(index.path, "/index.html");
  EXPECT_EQ(index.mime_type, "text/html");
  for (const char* route : {"", "/conversations", "/conversations/abc/", "/settings/general", "/nope.js"}) {
    auto served = shell::serve_asset(table, route);
    EXPECT_EQ(served.path, "/index.html") << route;
    EXPECT_EQ(served.body, index.body) << route;
  }
  for (const auto& [path, entry] : table.entries()) {
    if (path == "/index.html") continue;
    auto with_slash = shell::serve_asset(table, path + "/");
    EXPECT_EQ(with_slash.path, path);
    break;
  }
  // A corrupt body is never served as garbage.
  shell::AssetTable broken;
  static const std::uint8_t junk[] = {1, 2, 3, 4};
  broken.add("/x.js", junk);
  EXPECT_EQ(shell::serve_asset(broken, "/x.js").path, "/index.html");
}

TEST(Assets, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a.js", "text/javascript"},    {"/a.mjs", "text/javascript"},
      {"/a.wasm", "application/wasm"}, {"/a.css", "text/css"},
      {"/a.woff2", "font/woff2"},      {"/a.png", "image/png"},
      {"/index.html", "text/html"},    {"/a.bin", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(shell::mime_type_for(path, {}), mime) << path;
}

}  // namespace
