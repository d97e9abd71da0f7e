// Which monitor `capture_to_base64` photographs: the one under the calling window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/display/display.h"

namespace pellaro::capture {

/// A rectangle in the global pixel space, edges and centre clamped to the signed 32-bit range.
struct ReferenceRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t centre_x = 0, centre_y = 0;
};

/// From a position and size; sizes above INT32_MAX count as INT32_MAX.
ReferenceRect make_reference_rect(std::int32_t x, std::int32_t y, std::uint64_t width, std::uint64_t height);

/// Index of the monitor with the largest overlap with `ref`; when none overlaps, the one
/// whose centre is nearest to `ref`'s centre. Ties go to the earlier monitor. Empty list: nullopt.
std::optional<std::size_t> choose_monitor(const ReferenceRect& ref,
                                          const std::vector<platform::display::DisplayMonitor>& monitors);

}  // namespace pellaro::capture
