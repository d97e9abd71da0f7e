/*
 * Builds the error texts for arguments that cannot be used, and lets a caller take a large string
 * out of a call without copying it.
 */
#include "shell/args.h"

namespace shell::detail {

// Scalars are shown with their value, so 3 gives "integer `3`"; arrays and objects are named by
// kind only, however large they are.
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

namespace shell {

std::string take_string_arg(const Invoke& call, const std::string& key) {
  auto& args = call.args_to_take_from();
  // Arguments that are not an object yield end() too, so the next check reports them as a missing
  // key.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null())
    detail::throw_arg_error(call.command(), key, "command " + call.command() + " missing required key " + key);
  if (!it->is_string())
    detail::throw_arg_error(call.command(), key, "invalid type: " + detail::describe_json(*it) + ", expected a string");
  // The key stays in the object, so a second take passes both checks and gets the moved-from
  // string, not an error.
  return std::move(it->get_ref<std::string&>());
}

}  // namespace shell
