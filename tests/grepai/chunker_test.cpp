// Chunking, headings and query words: the pure pieces of the search tool.
#include "grepai/chunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grepai/query.h"

namespace {

using grepai::Chunk;
using grepai::chunk_document;
using grepai::extract_symbols;
using grepai::match_expression;

std::vector<std::string> contents(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const auto& c : chunks) out.push_back(c.content);
  return out;
}

// Chunks may lose the white space at their cuts, so texts are compared without it. Bytes of
// multi-byte characters are never dropped.
std::string without_blanks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  return out;
}

TEST(Chunker, SplitsByHeadingAndParagraph) {
  // chunks and headings run in parallel: headings[i] is the path above chunks[i], joined with " >
  // ", or empty when no heading applies.
  struct Case {
    const char* what;
    std::string text;
    bool markdown;
    std::vector<std::string> chunks;
    std::vector<std::string> headings;
  };
  // Text inside a chunk keeps its original line endings, as the "\r\n\r\n" in the plain text case
  // shows, while blank space at the chunk's ends is trimmed.
  const Case cases[] = {
      {"paragraphs of a section share a chunk; a heading starts a new one",
       "Intro line.\n\n# Pricing\n\nPlans cost 40.\n\nStudents pay half.\n\n## Discounts\n\nAsk sales.\n",
       true,
       {"Intro line.", "# Pricing\n\nPlans cost 40.\n\nStudents pay half.", "## Discounts\n\nAsk sales."},
       {"", "Pricing", "Pricing > Discounts"}},
      {"a sibling heading replaces the deeper path",
       "# A\n\n## B\n\nin b\n\n# C\n\nin c",
       true,
       {"# A", "## B\n\nin b", "# C\n\nin c"},
       {"A", "A > B", "C"}},
      {"a heading inside a fence is code, and blank lines do not end the fence",
       "# Setup\n\n```sh\n# not a heading\n\nmake\n```\n",
       true,
       {"# Setup\n\n```sh\n# not a heading\n\nmake\n```"},
       {"Setup"}},
      {"plain text has no headings",
       "# just text\n\nsecond\r\n\r\nthird\r\n",
       false,
       {"# just text\n\nsecond\r\n\r\nthird"},
       {""}},
      {"blank documents give nothing", " \n\n\t\r\n", true, {}, {}},
      {"#hashtags and seven hashes are not headings", "#tag\n\n####### seven", true, {"#tag\n\n####### seven"}, {""}},
  };
  for (const auto& c : cases) {
    auto chunks = chunk_document(c.text, c.markdown);
    EXPECT_EQ(contents(chunks), c.chunks) << c.what;
    std::vector<std::string> headings;
    for (const auto& chunk : chunks) headings.push_back(chunk.heading);
    EXPECT_EQ(headings, c.headings) << c.what;
  }
}

TEST(Chunker, KeepsEveryChunkWithinTheBoundWithoutLosingText) {
  // One long paragraph of short lines, one long line of words, one long word of
  // two-byte characters: cut at line breaks, at spaces, at character boundaries.
  std::string lines, words, word;
  // Each of the three blocks is far larger than the bound used below, so each has to be cut. The
  // last one alone is 800 bytes without a space or line break.
  for (int i = 0; i < 80; ++i) lines += "line " + std::to_string(i) + " of the notes\n";
  for (int i = 0; i < 300; ++i) words += "word" + std::to_string(i) + " ";
  for (int i = 0; i < 400; ++i) word += "é";
  const std::string text = "# Long\n\n" + lines + "\n" + words + "\n\n" + word + "\n";
  // The bound counts bytes, not characters: 200 bytes hold at most 100 of the two-byte ones.
  const std::size_t bound = 200;
  auto chunks = chunk_document(text, true, bound);
  // Must be an ASSERT, since front() and back() below need a chunk to exist.
  ASSERT_GT(chunks.size(), 10u);
  std::string joined;
  for (const auto& c : chunks) {
    EXPECT_LE(c.content.size(), bound);
    // Every piece of a split section repeats the heading path, not just the first.
    EXPECT_EQ(c.heading, "Long");
    // Never half a character.
    EXPECT_NE(static_cast<unsigned char>(c.content.front()) & 0xC0, 0x80) << c.content;
    // The two are equal when a piece lies within a single line, as with the long word.
    EXPECT_LE(c.start_line, c.end_line);
    // Joined without a separator, so the comparison below catches repeated text as well as lost
    // text; overlapping chunks would fail it.
    joined += c.content;
  }
  EXPECT_EQ(without_blanks(joined), without_blanks(text));
  // Line numbers point into the document.
  EXPECT_EQ(chunks.front().start_line, 1);
  EXPECT_EQ(chunks.back().end_line, 86);
}

// Closing hashes and a small indent are not part of the name. The fenced "# code", the bare "###"
// and "#nope" give no symbol.
TEST(Chunker, ExtractsHeadingsAsSymbols) {
  auto symbols = extract_symbols("# Title #\n\ntext\n\n  ## Second ##   \n```\n# code\n```\n###\n#nope\n### Third\n");
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[0].name, "Title");
  EXPECT_EQ(symbols[0].level, 1);
  EXPECT_EQ(symbols[0].line, 1);
  EXPECT_EQ(symbols[1].name, "Second");
  EXPECT_EQ(symbols[1].level, 2);
  EXPECT_EQ(symbols[1].line, 5);
  EXPECT_EQ(symbols[2].name, "Third");
  EXPECT_EQ(symbols[2].line, 11);
}

TEST(Query, EveryWordIsPlainText) {
  struct Case {
    const char* query;
    const char* expression;
  };
  // Quoting turns AND, OR and NEAR into ordinary words, and punctuation such as "(", ":" and "*"
  // only separates them. Repeats are dropped regardless of case and the first spelling stays, so
  // "Plan plan PLAN" gives "Plan", while "plans" is a different word. The long dash counts as a
  // word, but ASCII punctuation alone yields an empty expression.
  const Case cases[] = {
      {"-x", "\"x\""},
      {"--limit", "\"limit\""},
      {"pricing AND \"NEAR(plan\" OR col:x*",
       "\"pricing\" OR \"AND\" OR \"NEAR\" OR \"plan\" OR \"OR\" OR \"col\" OR \"x\""},
      {"Plan plan PLAN plans", "\"Plan\" OR \"plans\""},
      {"line one\nline two\r\n", "\"line\" OR \"one\" OR \"two\""},
      {"café — naïve", "\"café\" OR \"—\" OR \"naïve\""},
      {"", ""},
      {" -- ?! ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(match_expression(c.query), c.expression) << c.query;
  // The second argument caps the number of words, taken from the start of the query.
  EXPECT_EQ(match_expression("a b c d", 2), "\"a\" OR \"b\"");
}

}  // namespace
