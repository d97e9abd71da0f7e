/*
 * Picks the display that best matches a window's rectangle. make_reference_rect turns a position
 * and size into clamped 64-bit edges and a centre, and choose_monitor compares them with the
 * monitors in two passes. The first pass looks for the largest shared area; the second, reached
 * only when nothing overlaps, compares distances between centres. Neither function keeps state
 * between calls.
 */
#include "capture/monitor_choice.h"

#include <algorithm>
#include <limits>

namespace pellaro::capture {

namespace {
constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
std::int64_t clamp32(std::int64_t v) { return std::clamp(v, kMin, kMax); }
}  // namespace

ReferenceRect make_reference_rect(std::int32_t x, std::int32_t y, std::uint64_t width, std::uint64_t height) {
  // Capping while still unsigned keeps a huge size from turning negative in the cast, and leaves
  // room for adding x in 64 bits.
  auto w = static_cast<std::int64_t>(std::min<std::uint64_t>(width, kMax));
  auto h = static_cast<std::int64_t>(std::min<std::uint64_t>(height, kMax));
  ReferenceRect r;
  r.left = x;
  r.top = y;
  r.right = clamp32(std::int64_t{x} + w);
  r.bottom = clamp32(std::int64_t{y} + h);
  // The centre comes from the capped size, not the clamped edges: x = -100 and width 301 give -100
  // + 150 = 50.
  r.centre_x = clamp32(std::int64_t{x} + w / 2);
  r.centre_y = clamp32(std::int64_t{y} + h / 2);
  return r;
}

std::optional<std::size_t> choose_monitor(const ReferenceRect& ref,
                                          const std::vector<platform::display::DisplayMonitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  std::optional<std::size_t> best;
  std::int64_t best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    std::int64_t w =
        std::min<std::int64_t>(ref.right, std::int64_t{m.x} + m.width) - std::max<std::int64_t>(ref.left, m.x);
    std::int64_t h =
        std::min<std::int64_t>(ref.bottom, std::int64_t{m.y} + m.height) - std::max<std::int64_t>(ref.top, m.y);
    // A negative extent is a gap. Each is raised to 0 before multiplying, since gaps of -50 and
    // -50 would otherwise give an area of 2500.
    std::int64_t area = std::max<std::int64_t>(w, 0) * std::max<std::int64_t>(h, 0);
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best) return best;
  std::size_t nearest = 0;
  // 128-bit so that monitors far outside the 32-bit range cannot overflow the square.
  unsigned __int128 nearest_distance = ~static_cast<unsigned __int128>(0);
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    std::int64_t dx = std::int64_t{m.x} + m.width / 2 - ref.centre_x;
    std::int64_t dy = std::int64_t{m.y} + m.height / 2 - ref.centre_y;
    auto d = static_cast<unsigned __int128>(static_cast<__int128>(dx) * dx) +
             static_cast<unsigned __int128>(static_cast<__int128>(dy) * dy);
    if (d < nearest_distance) {
      nearest_distance = d;
      nearest = i;
    }
  }
  return nearest;
}

}  // namespace pellaro::capture
