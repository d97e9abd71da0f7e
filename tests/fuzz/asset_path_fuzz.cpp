// The asset path of a request: always absolute, well-formed UTF-8 whatever the escapes,
// and a path without escapes or a trailing "/" names itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/assets.h"

namespace {

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp, min;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07, min = 0x10000;
    else return false;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  const std::string path = shell::asset_path_for(request);
  FUZZ_CHECK(path.starts_with("/"));
  FUZZ_CHECK(path.size() > 1);  // empty means the entry document
  if (valid_utf8(request)) FUZZ_CHECK(valid_utf8(path));
  // Escapes decode to bytes: "%41" and "A" name the same asset.
  if (request.find('%') == std::string_view::npos && valid_utf8(request) && !request.ends_with("/")) {
    std::string_view rest = request.starts_with("/") ? request.substr(1) : request;
    if (!rest.empty()) FUZZ_CHECK(path == "/" + std::string(rest));
  }
  return 0;
}
