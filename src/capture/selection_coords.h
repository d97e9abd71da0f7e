// The rectangle the selection page sends: device pixels of one monitor's photograph.
#pragma once
#include <cstdint>

#include "shell/json.h"

namespace pellaro {

struct SelectionCoords {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SelectionCoords&) const = default;
};

/// Accepts {"x", "y", "width", "height"} (other keys ignored) or [x, y, width, height];
/// throws std::invalid_argument with the reason otherwise.
void from_json(const shell::json& j, SelectionCoords& coords);

}  // namespace pellaro
