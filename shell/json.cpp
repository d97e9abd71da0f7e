#include "shell/json.h"

#include <set>
#include <vector>

#include "shell/utf8.h"

namespace shell {
namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x52;
}

json raw_json(const ordered_json& value) {
  std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

json raw_json_from_text(std::string_view text) {
  return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kRawJsonSubtype);
}

bool is_raw_json(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

std::string raw_json_text(const json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

json from_raw_json(const json& value) { return is_raw_json(value) ? json::parse(raw_json_text(value)) : value; }

json parse_json_noting_duplicates(std::string_view text, std::string& duplicate) {
  duplicate.clear();
  std::vector<std::set<std::string>> keys;  // one set per object being read
  json::parser_callback_t note = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second && duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  return json::parse(text, note, false);
}

std::string to_json_text(const json& value) {
  if (is_raw_json(value)) return raw_json_text(value);
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  out += '"';
  while (i < n) {
    // Runs of plain ASCII are copied whole.
    std::size_t run = i;
    while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\') ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    if (std::size_t len = utf8_sequence_length(text, i)) {
      out.append(text.data() + i, len);
      i += len;
      continue;
    }
    // The ill-formed bytes up to the next character start: the one decoder replaces them.
    std::size_t end = i + 1;
    while (end < n && s[end] >= 0x80 && utf8_sequence_length(text, end) == 0) ++end;
    out += decode_utf8_lossy(text.substr(i, end - i));
    i = end;
  }
  out += '"';
}

}  // namespace shell
