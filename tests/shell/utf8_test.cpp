// The one UTF-8 module: checking, lossy decoding (one U+FFFD per maximal ill-formed
// subsequence), white-space trimming and cutting at a character boundary.
#include "shell/utf8.h"

#include <gtest/gtest.h>

using namespace shell;

namespace {

TEST(Utf8, LossyDecodeReplacesEachBadSequence) {
  struct Case {
    std::string in;
    bool valid;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 unchanged
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF and U+10FFFF are characters
      {"a\xFF"
       "b",
       false, "a" + R + "b"},
      {"\xC3\xA9\xFF", false, "\xC3\xA9" + R},  // the character before a bad byte is kept
      {"\xC3", false, R},                       // cut-off 2-byte character
      {"\xE2\x82", false, R},                   // cut-off 3-byte character: one replacement
      {"\xF0\x9F\x98"
       "x",
       false, R + "x"},                                // cut-off 4-byte character
      {"\xE2\x82\xC3\xA9", false, R + "\xC3\xA9"},     // a new lead byte ends the bad run
      {"\xC0\xAF", false, R + R},                      // overlong: each byte
      {"\xC0\xA9", false, R + R},                      // overlong of U+0029
      {"\xE0\x80\xAF", false, R + R + R},              // 3-byte overlong
      {"\xF0\x80\x80\xAF", false, R + R + R + R},      // 4-byte overlong
      {"\xED\xA0\x80", false, R + R + R},              // surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
      {"\xF5\x80", false, R + R},                      // no lead byte above F4
      {"\x80\x80", false, R + R},                      // stray continuation bytes
      {"\xF1\x80\x80\xE1\x80\xC2", false, R + R + R},  // three cut-off characters in a row
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
  }
  EXPECT_EQ(utf8_sequence_length("a\xE2\x82\xAC", 1), 3u);
  EXPECT_EQ(utf8_sequence_length("\xE2\x82", 0), 0u);
}

TEST(Utf8, TrimAndCut) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\r{\"a\":1}\r"), "{\"a\":1}");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80x\xE2\x80\xA8"), "x");  // NBSP, ideographic space, LS
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8B"
                                    "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim_unicode_whitespace(" \r\n "), "");
  // Unicode white space (no-break space, ideographic space) counts as indentation.
  EXPECT_EQ(trim_unicode_whitespace_start("\xc2\xa0\xe3\x80\x80 \tkey "), "key ");
  std::string s = std::string(119, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(cut_at_char_boundary(s, 120), std::string(119, 'a'));
  EXPECT_EQ(cut_at_char_boundary(s, 121), std::string(119, 'a') + "\xC3\xA9");
  EXPECT_EQ(cut_at_char_boundary("short", 120), "short");
}

}  // namespace
