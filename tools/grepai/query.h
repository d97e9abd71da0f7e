// Turning a user's free text into an FTS5 match expression. The text is never FTS5 syntax:
// operators, quotes, column filters and a leading "-" are all plain words here.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace grepai {

/// More distinct words than this add little to a lexical ranking and cost one index
/// lookup each; a pasted transcript keeps its first ones.
inline constexpr std::size_t kMaxQueryTerms = 64;

/// The words of `query` (runs of ASCII letters and digits and of non-ASCII bytes), each
/// quoted as an FTS5 string, distinct ignoring ASCII case, joined with OR so that any word
/// matches and BM25 ranks chunks with more of them higher. "" when there are no words.
std::string match_expression(std::string_view query, std::size_t max_terms = kMaxQueryTerms);

}  // namespace grepai
