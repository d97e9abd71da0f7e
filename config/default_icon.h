#pragma once
#include <cstdint>
#include <vector>

namespace config {
/// The 32 x 32 RGBA icon (4,096 bytes) of windows that set none of their own.
std::vector<std::uint8_t> default_window_icon();
}  // namespace config
