// JSON types used across the shell: sorted keys by default, insertion order where a
// record's field order is fixed.
#pragma once
#include <nlohmann/json.hpp>

namespace shell {
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
}  // namespace shell
