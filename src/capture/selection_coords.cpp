/*
 * Converts a JSON selection rectangle into four unsigned 32-bit numbers. from_json takes the
 * values by position from an array or by key from an object, and to_u32 checks each one's type and
 * range before it is stored. Fields are stored one by one, so when a later one throws, the earlier
 * ones have already been overwritten.
 */
#include "capture/selection_coords.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace pellaro {

namespace {
std::uint32_t to_u32(const shell::json& v, const char* field) {
  if (v.is_number_integer()) {
    // Unsigned values are compared as unsigned, so 18446744073709551615 is not mistaken for -1. A
    // float such as 5.0 never gets here and is reported as a wrong type.
    bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                           : v.get<std::int64_t>() >= 0 &&
                                                 v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (in_range) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    throw std::invalid_argument("invalid value: integer `" + v.dump() + "` for field `" + field + "`, expected u32");
  }
  throw std::invalid_argument(std::string("invalid type: ") + v.type_name() + " for field `" + field +
                              "`, expected u32");
}
}  // namespace

void from_json(const shell::json& j, SelectionCoords& c) {
  static constexpr const char* fields[] = {"x", "y", "width", "height"};
  // Must stay in the order of `fields`: one index picks both the name and the member.
  std::uint32_t* targets[] = {&c.x, &c.y, &c.width, &c.height};
  if (j.is_array()) {
    if (j.size() != 4)
      throw std::invalid_argument("invalid length " + std::to_string(j.size()) +
                                  ", expected struct SelectionCoords with 4 elements");
    for (int i = 0; i < 4; ++i) *targets[i] = to_u32(j[static_cast<std::size_t>(i)], fields[i]);
    return;
  }
  if (!j.is_object())
    throw std::invalid_argument(std::string("invalid type: ") + j.type_name() + ", expected struct SelectionCoords");
  for (int i = 0; i < 4; ++i) {
    auto it = j.find(fields[i]);
    if (it == j.end()) throw std::invalid_argument(std::string("missing field `") + fields[i] + "`");
    *targets[i] = to_u32(*it, fields[i]);
  }
}

}  // namespace pellaro
