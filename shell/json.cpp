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

json raw_json_from_bytes(std::vector<std::uint8_t>&& text) { return json::binary(std::move(text), kRawJsonSubtype); }

bool is_raw_json(const json& value) {
  return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kRawJsonSubtype;
}

std::string raw_json_text(const json& value) {
  const auto& bytes = value.get_binary();
  return std::string(bytes.begin(), bytes.end());
}

json from_raw_json(const json& value) { return is_raw_json(value) ? json::parse(raw_json_text(value)) : value; }

namespace {

// The code unit of a "\uXXXX" escape starting at `at`, or -1 when there is none.
long escape_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    int d = hex_value(text[k]);
    if (d < 0) return -1;
    unit = unit << 4 | d;
  }
  return unit;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    long unit = escape_unit(text, i);
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    long next = high ? escape_unit(text, i + 6) : -1;
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a whole pair
      i += 12;
    } else if (high || low) {
      out += "\\ufffd";
      i += 6;
    } else {
      // Any other escape, "\\" included, passes whole, so its second character is
      // never taken for the start of another escape.
      std::size_t n = std::min<std::size_t>(unit >= 0 ? 6 : 2, text.size() - i);
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

json parse_json_noting_duplicates(std::string_view raw, std::string& duplicate) {
  // JSON.stringify writes a lone UTF-16 surrogate as an escape that names no character;
  // the parser refuses the whole text for it, so the call would never be answered.
  std::string repaired;
  std::string_view text = raw;
  if (raw.find("\\u") != std::string_view::npos) text = repaired = replace_lone_surrogate_escapes(raw);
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

namespace {
void put(std::string& out, std::string_view bytes) { out.append(bytes); }
void put(std::vector<std::uint8_t>& out, std::string_view bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  out.insert(out.end(), b, b + bytes.size());
}

template <class Out>
void write_json_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  out.push_back('"');
  while (i < n) {
    // Runs of plain ASCII are copied whole.
    std::size_t run = i;
    while (run < n && s[run] >= 0x20 && s[run] < 0x80 && s[run] != '"' && s[run] != '\\') ++run;
    put(out, text.substr(i, run - i));
    i = run;
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
        case '"':
          put(out, "\\\"");
          break;
        case '\\':
          put(out, "\\\\");
          break;
        case '\b':
          put(out, "\\b");
          break;
        case '\f':
          put(out, "\\f");
          break;
        case '\n':
          put(out, "\\n");
          break;
        case '\r':
          put(out, "\\r");
          break;
        case '\t':
          put(out, "\\t");
          break;
        default: {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          put(out, std::string_view(escape, 6));
        }
      }
      ++i;
      continue;
    }
    if (std::size_t len = utf8_sequence_length(text, i)) {
      put(out, text.substr(i, len));
      i += len;
      continue;
    }
    // The ill-formed bytes up to the next character start: the one decoder replaces them.
    std::size_t end = i + 1;
    while (end < n && s[end] >= 0x80 && utf8_sequence_length(text, end) == 0) ++end;
    put(out, decode_utf8_lossy(text.substr(i, end - i)));
    i = end;
  }
  out.push_back('"');
}
}  // namespace

void append_json_string(std::string& out, std::string_view text) { write_json_string(out, text); }
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) { write_json_string(out, text); }

}  // namespace shell
