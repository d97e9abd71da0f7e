// Text that leaves a service as JSON must be valid UTF-8 (the bridge cannot encode anything
// else): invalid bytes become U+FFFD, like a lossy decode.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shell::services {

inline std::string to_valid_utf8(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  while (i < n) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok && len > 1) {
      unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

namespace detail {
inline void put(std::string& out, const char* bytes, size_t n) { out.append(bytes, n); }
inline void put(std::vector<std::uint8_t>& out, const char* bytes, size_t n) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes);
  out.insert(out.end(), b, b + n);
}
}  // namespace detail

/// Appends `in` to `out` (a std::string or a byte vector) as a JSON string literal (quotes
/// included), escaping what JSON requires and replacing invalid UTF-8 as to_valid_utf8
/// does, in one pass over the bytes.
template <class Out>
inline void append_json_string(Out& out, std::string_view in) {
  static const char* hex = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0, n = in.size();
  out.push_back('"');
  while (i < n) {
    // Runs of plain ASCII are copied whole.
    size_t run = i;
    while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\') ++run;
    detail::put(out, in.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"': detail::put(out, "\\\"", 2); break;
        case '\\': detail::put(out, "\\\\", 2); break;
        case '\b': detail::put(out, "\\b", 2); break;
        case '\f': detail::put(out, "\\f", 2); break;
        case '\n': detail::put(out, "\\n", 2); break;
        case '\r': detail::put(out, "\\r", 2); break;
        case '\t': detail::put(out, "\\t", 2); break;
        default: {
          const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
          detail::put(out, escape, 6);
        }
      }
      ++i;
      continue;
    }
    size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
    if (ok) {
      unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      ok = !(len == 2 && cp < 0x80) && !(len == 3 && cp < 0x800) && !(len == 4 && cp < 0x10000) &&
           !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
    }
    if (ok) {
      detail::put(out, in.data() + i, len);
      i += len;
    } else {
      detail::put(out, "\xEF\xBF\xBD", 3);
      ++i;
    }
  }
  out.push_back('"');
}

}  // namespace shell::services
