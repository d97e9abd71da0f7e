/*
 * Checks, repairs, trims and cuts UTF-8 held in byte strings. Checking and lossy decoding step
 * through the input with char_length, which judges one sequence at a time; trimming uses
 * decode_at, which skips that judgement and so relies on valid text. Trimming and cutting return
 * views into the caller's bytes, which must outlive the result.
 */
#include "shell/utf8.h"

#include <cstdint>

namespace shell {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

/// Length of the well-formed character at `i`, or 0 with `*bad` set to how many bytes
/// form the ill-formed sequence that one U+FFFD stands for.
std::size_t char_length(std::string_view s, std::size_t i, std::size_t* bad) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only begin overlong two-byte forms, so they end in the last branch along with
  // stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    // After E0, a smaller second byte would encode a value below U+0800, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    *bad = 1;
    return 0;
  }
  // Counts the bytes accepted so far. For E2 82 41 the loop stops at 41 with n = 2, so *bad is 2
  // and 41 is then read as a character of its own.
  std::size_t n = 1;
  while (n < need) {
    if (i + n >= s.size()) break;
    auto b = static_cast<unsigned char>(s[i + n]);
    bool ok = n == 1 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) break;
    ++n;
  }
  if (n == need) return need;
  *bad = n;
  return 0;
}

/// Decodes the character at `i` of valid UTF-8 and returns its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t* cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  // Keeps the reads inside the view when the last character is cut short.
  if (i + len > s.size()) len = s.size() - i;
  char32_t value = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) value = (value << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *cp = value;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

// i must be below bytes.size(): char_length reads that byte before any bounds check.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i) {
  std::size_t bad = 0;
  return char_length(bytes, i, &bad);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0;
    std::size_t len = char_length(bytes, i, &bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the pending run of valid bytes
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    std::size_t len = char_length(bytes, i, &bad);
    if (len) {
      i += len;
      continue;
    }
    out.append(bytes.substr(run, i - run));
    out.append(kReplacement);
    // bad is at least 1 whenever the length is 0, so the loop always advances.
    i += bad;
    run = i;
  }
  out.append(bytes.substr(run));
  return out;
}

std::string_view trim_unicode_whitespace_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t len = decode_at(text, begin, &cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  return text.substr(begin);
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  text = trim_unicode_whitespace_start(text);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (end > begin) {
    // Walks back to the lead byte: for text ending in E3 80 80 (U+3000), start moves back two more
    // bytes and all three go together.
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    char32_t cp;
    decode_at(text, start, &cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out; a continuation byte there means the cut splits a
  // character. With E2 82 AC and max_bytes 2, cut falls to 0 and the result is empty.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

}  // namespace shell
