#include "shell/args.h"

namespace shell::detail {

std::string describe_json(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

void throw_arg_error(const std::string& command, const std::string& key, const std::string& reason) {
  throw ArgError("invalid args `" + key + "` for command `" + command + "`: " + reason);
}

}  // namespace shell::detail
