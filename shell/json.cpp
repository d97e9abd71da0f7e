#include "shell/json.h"

namespace shell {
namespace {
constexpr std::uint64_t kRawJsonSubtype = 0x52;
}

json raw_json(const ordered_json& value) {
  std::string text = value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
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

std::string to_json_text(const json& value) {
  if (is_raw_json(value)) return raw_json_text(value);
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}
}  // namespace shell
