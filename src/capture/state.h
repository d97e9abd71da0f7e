// Managed state of screen capture: the photograph of each monitor by monitor index, and
// whether the selection overlays are open.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace pellaro {

struct CapturedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct CaptureState {
  std::mutex mutex;
  std::map<std::size_t, CapturedImage> images;
  bool is_capturing = false;
};

}  // namespace pellaro
