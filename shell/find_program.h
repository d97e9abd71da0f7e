// Looking a program up the way exec would: a name with a "/" as given, else the
// absolute folders of PATH in order.
#pragma once
#include <optional>
#include <string>

namespace shell {
/// The executable regular file that `program` names, or nullopt.
std::optional<std::string> find_program(const std::string& program);
}  // namespace shell
