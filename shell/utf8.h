// The one set of UTF-8 helpers: checking, lossy decoding of outside bytes, Unicode white-space
// trimming and cutting at a character boundary. Every module uses these.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Length of the well-formed character starting at `bytes[i]`, or 0 when none starts there.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

/// Decodes `bytes`, replacing each maximal ill-formed subsequence by one U+FFFD (the standard
/// "substitution of maximal subparts"): valid characters next to a bad byte are kept.
std::string decode_utf8_lossy(std::string_view bytes);

/// `text` (valid UTF-8) without Unicode white space (the White_Space property) at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

/// `text` (valid UTF-8) without Unicode white space at its start.
std::string_view trim_unicode_whitespace_start(std::string_view text);

/// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that ends on a
/// character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

/// The value of one hexadecimal digit, or -1 when `c` is none.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace shell
