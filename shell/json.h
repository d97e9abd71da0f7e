// JSON types used across the shell: sorted keys by default, insertion order where a
// record's field order is fixed.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

/// A value whose JSON text is already written, so a record's field order (and its short
/// float forms) reach the page as written. Carried as a tagged binary value.
json raw_json(const ordered_json& value);
/// The same for JSON text already written (it must be valid JSON and valid UTF-8).
json raw_json_from_text(std::string_view text);
/// The same, taking over the bytes of the text instead of copying them.
json raw_json_from_bytes(std::vector<std::uint8_t>&& text);
bool is_raw_json(const json& value);
std::string raw_json_text(const json& value);
/// A long JSON array already written, in parts: each part is the text of an array holding the
/// next of its elements (`[1,2]` and `[3]` stand for `[1,2,3]`), so that the bridge can hand it
/// to a page a part at a time instead of as one script of many megabytes.
json raw_json_array_parts(std::vector<std::vector<std::uint8_t>>&& parts);
bool is_raw_json_array_parts(const json& value);
/// The raw value (either kind) parsed back (for tests and native callers).
json from_raw_json(const json& value);

/// Parses `text` like json::parse without exceptions (discarded on a syntax error), and
/// names in `duplicate` the first key that some object of the text repeats (empty when
/// none): the parsed value keeps only one of the two, so a caller that must not guess
/// which one was meant refuses the text.
/// A "\uXXXX" escape of a lone UTF-16 surrogate (which JSON.stringify writes for a string
/// holding one) is read as U+FFFD, as the page's own text decoder would show it.
json parse_json_noting_duplicates(std::string_view text, std::string& duplicate);

/// `text` with every escape of a lone UTF-16 surrogate replaced by "\ufffd"; escaped
/// pairs and every other byte are kept.
std::string replace_lone_surrogate_escapes(std::string_view text);

/// JSON text for the page: raw values spliced as written (an array's parts joined into one
/// array), invalid UTF-8 replaced.
std::string to_json_text(const json& value);

/// Appends `text` to `out` as a JSON string literal (quotes included), escaping what JSON
/// requires and replacing ill-formed UTF-8 as decode_utf8_lossy does, in one pass.
void append_json_string(std::string& out, std::string_view text);
/// The same into the bytes of a raw value (see raw_json_from_bytes).
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text);
}  // namespace shell
