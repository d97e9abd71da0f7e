/*
 * Answers a request path with an embedded asset. The path is normalised into a table key, the
 * entry found there is decompressed on each request, and its type is chosen from the extension or,
 * failing that, the first bytes. A path that yields no body gets the entry document instead.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/log.h"
#include "shell/utf8.h"

namespace shell {

// Only the view is stored, so the compressed bytes must outlive the table. Adding a path again
// replaces its entry.
void AssetTable::add(std::string path, std::span<const std::uint8_t> compressed) {
  entries_[std::move(path)] = AssetEntry{compressed};
}

const AssetEntry* AssetTable::find(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

// All input is supplied at once, so a decoder that still wants more has met a cut-off stream, and
// that ends in nullopt like corrupt data.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[4096];
  size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result;
  do {
    size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_out past what it wrote, so just the filled part of the buffer is
    // appended.
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

namespace {

// Decodes percent escapes, then the bytes as UTF-8: each maximal ill-formed subsequence
// (overlongs, surrogates, values past U+10FFFF, stray or cut-off bytes) becomes one U+FFFD.
std::string percent_decode(std::string_view in) {
  auto escape_at = [&](size_t i) {
    // The bound keeps both digits inside the text; an incomplete escape such as a final "%4" is
    // copied through literally.
    return i + 2 < in.size() && in[i] == '%' && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0;
  };
  std::string bytes;
  for (size_t i = 0; i < in.size();) {
    if (escape_at(i)) {
      bytes.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 3;
    } else {
      bytes.push_back(in[i++]);
    }
  }
  // Decoding waits until all bytes are joined, because one character may span several escapes:
  // "%C3%A9" is two bytes but one letter.
  return decode_utf8_lossy(bytes);
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::string asset_path_for(std::string_view request_path) {
  std::string_view p = request_path;
  // This runs before decoding, so an escaped slash at the end survives. "/docs/" becomes "/docs",
  // and "/" becomes empty and ends as "/index.html".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return "/" + decoded;
}

std::string mime_type_for(const std::string& path, std::span<const std::uint8_t> body) {
  static const std::pair<const char*, const char*> table[] = {
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain"},
      {".onnx", "application/octet-stream"},
      {".webmanifest", "application/manifest+json"},
  };
  // The match is case-sensitive, so "A.PNG" goes on to the content check.
  for (const auto& [ext, mime] : table)
    if (ends_with(path, ext)) return mime;
  // Unknown extension: sniff the content a little.
  std::string_view head(reinterpret_cast<const char*>(body.data()), std::min<size_t>(body.size(), 64));
  if (head.find("<!DOCTYPE html") == 0 || head.find("<html") == 0) return "text/html";
  return "application/octet-stream";
}

ServedAsset serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = asset_path_for(request_path);
  if (const auto* entry = table.find(path)) {
    if (auto body = brotli_decompress(entry->compressed)) {
      // The type comes first because it may need to read the body, which the return then moves
      // away.
      auto mime = mime_type_for(path, *body);
      return {path, mime, std::move(*body)};
    }
  }
  log::trace("asset " + path + " not found; fallback to index.html");
  // An entry that fails to decompress also lands here. Without a usable index the body stays
  // empty, still typed as HTML.
  ServedAsset fallback{"/index.html", "text/html", {}};
  if (const auto* index = table.find("/index.html"))
    if (auto body = brotli_decompress(index->compressed)) fallback.body = std::move(*body);
  return fallback;
}

}  // namespace shell
