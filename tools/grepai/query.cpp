#include "grepai/query.h"

#include <set>

namespace grepai {
namespace {

bool word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string match_expression(std::string_view query, std::size_t max_terms) {
  std::set<std::string> seen;
  std::string out;
  std::size_t at = 0;
  while (at < query.size() && seen.size() < max_terms) {
    while (at < query.size() && !word_byte(static_cast<unsigned char>(query[at]))) ++at;
    std::size_t start = at;
    while (at < query.size() && word_byte(static_cast<unsigned char>(query[at]))) ++at;
    if (start == at) break;
    std::string word(query.substr(start, at - start));
    std::string key;
    for (char c : word) key += lower(c);
    if (!seen.insert(key).second) continue;
    if (!out.empty()) out += " OR ";
    // Words hold no '"' (it is not a word byte), so quoting needs no escapes. Inside the
    // string FTS5's own tokenizer splits non-ASCII punctuation into a phrase.
    out += '"' + word + '"';
  }
  return out;
}

}  // namespace grepai
