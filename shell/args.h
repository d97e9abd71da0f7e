// Taking command arguments out of a call's JSON object, with the error texts the page
// sees: "invalid args `{key}` for command `{command}`: {reason}".
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "shell/error.h"
#include "shell/invoke.h"
#include "shell/json.h"

namespace shell {

struct ArgError : Error {
  using Error::Error;
};

namespace detail {
std::string describe_json(const json& value);
[[noreturn]] void throw_arg_error(const std::string& command, const std::string& key, const std::string& reason);

template <class T>
T convert(const json& value, const std::string& command, const std::string& key);

template <class T>
T convert_integer(const json& value, const std::string& command, const std::string& key, const char* type_name) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(v);
    } else {
      auto v = value.get<std::int64_t>();
      if (v >= static_cast<std::int64_t>(std::numeric_limits<T>::min()) &&
          (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return static_cast<T>(v);
    }
    throw_arg_error(command, key, "invalid value: integer `" + value.dump() + "`, expected " + type_name);
  }
  throw_arg_error(command, key, "invalid type: " + describe_json(value) + ", expected " + type_name);
}
}  // namespace detail

template <class T>
T arg(const Invoke& call, const std::string& key) {
  const auto& args = call.args();
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null())
    detail::throw_arg_error(call.command(), key, "command " + call.command() + " missing required key " + key);
  return detail::convert<T>(args.at(key), call.command(), key);
}

/// `arg<std::string>` for a large text (an audio frame): moved out of the call instead of
/// copied, so `key` is left empty for a later reader of the same call.
std::string take_string_arg(const Invoke& call, const std::string& key);

template <class T>
std::optional<T> optional_arg(const Invoke& call, const std::string& key) {
  const auto& args = call.args();
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return std::nullopt;
  return detail::convert<T>(args.at(key), call.command(), key);
}

namespace detail {
template <class T>
T convert(const json& value, const std::string& command, const std::string& key) {
  if constexpr (std::is_same_v<T, json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string())
      throw_arg_error(command, key, "invalid type: " + describe_json(value) + ", expected a string");
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean())
      throw_arg_error(command, key, "invalid type: " + describe_json(value) + ", expected a boolean");
    return value.get<bool>();
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return convert_integer<std::int32_t>(value, command, key, "i32");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return convert_integer<std::uint32_t>(value, command, key, "u32");
  } else if constexpr (std::is_same_v<T, std::size_t>) {
    return convert_integer<std::size_t>(value, command, key, "usize");
  } else {
    // Records: their from_json throws with a reason.
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      throw_arg_error(command, key, e.what());
    }
  }
}
}  // namespace detail

}  // namespace shell
