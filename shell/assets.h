// Web assets embedded in the executable, Brotli-compressed, served under the app's own
// scheme. The table is produced at build time from the web build folder.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct AssetEntry {
  std::span<const std::uint8_t> compressed;
};

class AssetTable {
 public:
  void add(std::string path, std::span<const std::uint8_t> compressed);
  const AssetEntry* find(const std::string& path) const;
  const std::map<std::string, AssetEntry>& entries() const { return entries_; }

 private:
  std::map<std::string, AssetEntry> entries_;
};

struct ServedAsset {
  std::string path;  // the asset path that answered
  std::string mime_type;
  std::vector<std::uint8_t> body;
};

/// Brotli-decompresses a body; nullopt when it is not a valid stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed);

/// Trailing "/" removed, percent-decoded (invalid sequences become U+FFFD), leading "/"
/// removed, empty meaning "index.html"; the asset path is "/" + the rest.
std::string asset_path_for(std::string_view request_path);

std::string mime_type_for(const std::string& path, std::span<const std::uint8_t> body);

/// Answers an application path: the named entry, or the entry document as a fallback.
ServedAsset serve_asset(const AssetTable& table, std::string_view request_path);

}  // namespace shell
