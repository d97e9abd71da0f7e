#include "shell/json.h"

#include <set>
#include <vector>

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
}  // namespace shell
