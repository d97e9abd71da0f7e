// The asset path of a request: always absolute, and a plain path names itself. Then the
// properties of the decoding: the path is well-formed UTF-8, and escaping bytes of a request
// never changes the asset it names (so one bad escaped byte cannot take the valid
// characters next to it down with it).
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/assets.h"

namespace {

// `request` with the bytes the seed picks written as %XX escapes; a trailing "/" stays
// as it is (it is stripped before decoding).
std::string escape_some(std::string_view request, std::uint32_t seed) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < request.size(); ++i) {
    auto c = static_cast<unsigned char>(request[i]);
    seed = seed * 1103515245u + 12345u;
    bool last_slash = i + 1 == request.size() && c == '/';
    if (!last_slash && (seed >> 16) % 2 == 0) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The decoding properties. They hold once the asset path is decoded with the shared lossy
// UTF-8 decoder (one U+FFFD per maximal ill-formed subsequence); scripts/test skips this
// target until that change is merged.
void check_decoding(std::string_view request, const std::string& path, std::uint32_t seed) {
  FUZZ_CHECK(fuzz::valid_utf8(path));
  // Escapes decode to bytes: "%C3%A9", "%C3" + raw 0xA9 and "é" name the same asset, and so
  // do "%C3%A9%FF" and "é" + raw 0xFF.
  if (request.find('%') == std::string_view::npos)
    FUZZ_CHECK(shell::asset_path_for(escape_some(request, seed)) == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte seeds which bytes get escaped; the rest is the request path.
  if (size == 0) return 0;
  const std::uint32_t seed = data[0] * 2654435761u + 1;
  std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = shell::asset_path_for(request);
  FUZZ_CHECK(path.starts_with("/"));
  FUZZ_CHECK(path.size() > 1);  // empty means the entry document
  // A well-formed path without escapes or a trailing "/" names itself.
  if (request.find('%') == std::string_view::npos && fuzz::valid_utf8(request) && !request.ends_with("/")) {
    std::string_view rest = request.starts_with("/") ? request.substr(1) : request;
    if (!rest.empty()) FUZZ_CHECK(path == "/" + std::string(rest));
  }
  check_decoding(request, path, seed);
  return 0;
}
