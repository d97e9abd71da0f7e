#include "config/default_icon.h"

#include <cmath>

namespace config {
// A filled disc in the product's accent colour on a transparent ground.
std::vector<std::uint8_t> default_window_icon() {
  std::vector<std::uint8_t> rgba(32 * 32 * 4, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      double d = std::hypot(x - 15.5, y - 15.5);
      if (d > 15.0) continue;
      std::uint8_t* p = &rgba[(y * 32 + x) * 4];
      p[0] = 0x33, p[1] = 0x66, p[2] = 0xff, p[3] = 0xff;
    }
  return rgba;
}
}  // namespace config
