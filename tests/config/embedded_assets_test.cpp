// The web build embedded into the program: every file of web/dist byte for byte, served
// through the shell's asset rules.
#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "config/app_context.h"
#include "shell/assets.h"

namespace {

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, EveryEntryMatchesTheBuildFolderByteForByte) {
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

TEST(EmbeddedAssets, ServingFallsBackToTheEntryDocument) {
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

TEST(EmbeddedAssets, EntryDocumentIsServedAtRoot) {
  // The real web build, as the scheme handler serves it.
  auto context = config::build_app_context();
  ASSERT_NE(context.assets, nullptr);
  auto served = shell::serve_asset(*context.assets, "/");
  std::string html(served.body.begin(), served.body.end());
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(served.mime_type.rfind("text/html", 0), 0u);
}

// What the entry document loads before any script runs (its script and style sheet) is in
// the table; otherwise the page would get the entry document back in its place. It preloads
// nothing: the web views keep no copy of what the app's scheme served, so whatever used a
// preloaded file would fetch it again.
TEST(EmbeddedAssets, WhatTheEntryDocumentNamesIsServedAndNothingIsPreloaded) {
  const auto& table = config::embedded_assets();
  auto body = shell::brotli_decompress(table.find("/index.html")->compressed);
  const std::string html(body->begin(), body->end());

  std::regex named(R"re((?:href|src)="(/assets/[^"]+)")re");
  std::size_t assets = 0;
  for (std::sregex_iterator it(html.begin(), html.end(), named), end; it != end; ++it, ++assets)
    EXPECT_NE(table.find((*it)[1]), nullptr) << (*it)[1];
  EXPECT_GE(assets, 2u) << "the entry document names no script or style sheet under /assets/";
  EXPECT_EQ(html.find("preload"), std::string::npos) << html;
}

}  // namespace
