/*
 * Reads shortcut bindings from JSON and checks them strictly, throwing shell::Error on a wrong
 * shape or type. The reader for the whole configuration finds the map of bindings and hands each
 * value to the reader for a single binding through get. Both accept an object with named fields or
 * an array with the fields in order.
 */
#include "shortcuts/bindings.h"

#include "shell/args.h"
#include "shell/error.h"

namespace pellaro {

namespace {

[[noreturn]] void fail(const std::string& reason) { throw shell::Error(reason); }

// Nothing is converted: a number 5 is refused, not read as "5". bool_field likewise refuses 1 and
// "true".
std::string string_field(const shell::json& v) {
  if (!v.is_string()) fail("invalid type: " + shell::detail::describe_json(v) + ", expected a string");
  return v.get<std::string>();
}

bool bool_field(const shell::json& v) {
  if (!v.is_boolean()) fail("invalid type: " + shell::detail::describe_json(v) + ", expected a boolean");
  return v.get<bool>();
}

const shell::json& required(const shell::json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end()) fail(std::string("missing field `") + field + "`");
  return *it;
}

}  // namespace

void from_json(const shell::json& j, ShortcutBinding& binding) {
  if (j.is_object()) {
    binding.action = string_field(required(j, "action"));
    binding.key = string_field(required(j, "key"));
    binding.enabled = bool_field(required(j, "enabled"));
  } else if (j.is_array()) {
    // The length must match exactly, as in ["toggle_window", "ctrl+b", true]; "enabled" has no
    // default here.
    if (j.size() != 3)
      fail("invalid length " + std::to_string(j.size()) + ", expected struct ShortcutBinding with 3 elements");
    binding.action = string_field(j[0]);
    binding.key = string_field(j[1]);
    binding.enabled = bool_field(j[2]);
  } else {
    fail("invalid type: " + shell::detail::describe_json(j) + ", expected struct ShortcutBinding");
  }
}

void from_json(const shell::json& j, ShortcutsConfig& config) {
  const shell::json* bindings = nullptr;
  if (j.is_object()) {
    bindings = &required(j, "bindings");
  } else if (j.is_array()) {
    if (j.size() != 1)
      fail("invalid length " + std::to_string(j.size()) + ", expected struct ShortcutsConfig with 1 element");
    bindings = &j[0];
  } else {
    fail("invalid type: " + shell::detail::describe_json(j) + ", expected struct ShortcutsConfig");
  }
  if (!bindings->is_object()) fail("invalid type: " + shell::detail::describe_json(*bindings) + ", expected a map");
  // Cleared only after the outer shape has passed, so old entries never mix with the new ones.
  config.bindings.clear();
  for (const auto& [name, value] : bindings->items()) config.bindings[name] = value.get<ShortcutBinding>();
}

}  // namespace pellaro
