// UTF-8 helpers for text that arrives as raw bytes from the network.
#pragma once
#include <string>
#include <string_view>

namespace pellaro::chat {

/// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

/// Decodes `bytes`, replacing each ill-formed sequence (its maximal valid prefix) by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

/// `text` (valid UTF-8) without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

/// The longest prefix of `text` (valid UTF-8) of at most `max_bytes` bytes that ends on a
/// character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace pellaro::chat
