#include "shell/json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <vector>

#include "shell/utf8.h"

namespace shell {
namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x52;
constexpr std::uint64_t kRawJsonPartSubtype = 0x53;

std::string joined_parts(const json& parts) {
  std::size_t size = 2;
  for (const auto& part : parts) size += part.get_binary().size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (const auto& part : parts) {
    const auto& bytes = part.get_binary();
    if (bytes.size() <= 2) continue;  // "[]"
    if (out.size() > 1) out.push_back(',');
    out.append(bytes.begin() + 1, bytes.end() - 1);
  }
  out.push_back(']');
  return out;
}
}  // namespace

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

json raw_json_array_parts(std::vector<std::vector<std::uint8_t>>&& parts) {
  json out = json::array();
  for (auto& part : parts) out.push_back(json::binary(std::move(part), kRawJsonPartSubtype));
  return out;
}

bool is_raw_json_array_parts(const json& value) {
  return value.is_array() && !value.empty() && std::all_of(value.begin(), value.end(), [](const json& part) {
           return part.is_binary() && part.get_binary().has_subtype() &&
                  part.get_binary().subtype() == kRawJsonPartSubtype;
         });
}

json from_raw_json(const json& value) {
  if (is_raw_json_array_parts(value)) return json::parse(joined_parts(value));
  return is_raw_json(value) ? json::parse(raw_json_text(value)) : value;
}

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

namespace {
void put(std::string& out, std::string_view bytes) { out.append(bytes); }
void put(std::vector<std::uint8_t>& out, std::string_view bytes) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  out.insert(out.end(), b, b + bytes.size());
}

// The end of the run from `i` that a JSON string holds as it is (printable ASCII other than
// '"' and '\\'), checked eight bytes at a time: a long reply text is mostly one such run.
std::size_t plain_run_end(const unsigned char* s, std::size_t i, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  // A high bit set where some byte of `w` is below `limit` (exact as to whether any is).
  auto any_below = [](std::uint64_t w, std::uint64_t limit) { return (w - kOnes * limit) & ~w; };
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i, 8);
    if ((w | any_below(w, 0x20) | any_below(w ^ (kOnes * '"'), 1) | any_below(w ^ (kOnes * '\\'), 1)) & kHighs) break;
  }
  while (i < n && s[i] >= 0x20 && s[i] < 0x80 && s[i] != '"' && s[i] != '\\') ++i;
  return i;
}

// With `ill_formed`, stops at the first ill-formed UTF-8 byte instead of replacing it and
// answers false there (what was written by then stays in `out`).
template <class Out>
bool write_json_string(Out& out, std::string_view text, bool stop_at_ill_formed = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0, n = text.size();
  out.push_back('"');
  while (i < n) {
    // Runs of plain ASCII are copied whole.
    std::size_t run = plain_run_end(s, i, n);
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
    if (stop_at_ill_formed) return false;
    // The ill-formed bytes up to the next character start: the one decoder replaces them.
    std::size_t end = i + 1;
    while (end < n && s[end] >= 0x80 && utf8_sequence_length(text, end) == 0) ++end;
    put(out, decode_utf8_lossy(text.substr(i, end - i)));
    i = end;
  }
  out.push_back('"');
  return true;
}

// A string as the library's dump writes it: the same text as write_json_string wherever the
// string is well-formed UTF-8; an ill-formed one (rare) is left to the library, whose
// replacement differs.
void write_dumped_string(std::string& out, const std::string& text) {
  const std::size_t start = out.size();
  if (write_json_string(out, text, true)) return;
  out.resize(start);
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The library's compact dump, written here for the parts that cost it most: its string
// escaping decodes UTF-8 byte by byte (a 3 MiB reply took it about 12 ms). Numbers other
// than integers, and binary values, are still its own text.
void write_dumped(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      write_dumped_string(out, value.get_ref<const std::string&>());
      return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_dumped(out, item);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        write_dumped_string(out, key);
        out.push_back(':');
        write_dumped(out, item);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::null:
      out += "null";
      return;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: {
      char digits[24];
      auto end = value.is_number_unsigned()
                     ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>()).ptr
                     : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>()).ptr;
      out.append(digits, end);
      return;
    }
    default:  // floating-point numbers, binary values, discarded
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
  }
}
}  // namespace

std::string to_json_text(const json& value) {
  if (is_raw_json(value)) return raw_json_text(value);
  if (is_raw_json_array_parts(value)) return joined_parts(value);
  std::string out;
  write_dumped(out, value);
  return out;
}

void append_json_string(std::string& out, std::string_view text) { write_json_string(out, text); }
void append_json_string(std::vector<std::uint8_t>& out, std::string_view text) { write_json_string(out, text); }

}  // namespace shell
