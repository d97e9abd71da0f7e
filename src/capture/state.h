// Managed state of screen capture: the photograph of each monitor by monitor index while a
// selection is open, and whether the selection overlays are meant to be up.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/display/display.h"

namespace pellaro {

struct MonitorInfo {
  /// Shared, so a reader takes the photograph out from under the lock without copying it.
  std::shared_ptr<const platform::display::RgbaImage> image;
};

struct CaptureState {
  /// Guards `monitors` only; no other lock is taken while it is held.
  std::mutex monitors_mutex;
  std::map<std::size_t, MonitorInfo> monitors;
  /// Written with release stores, read with acquire loads.
  std::atomic<bool> capturing{false};
  /// Counts selections begun and ended. A start opens overlays only while the count is
  /// still the one it took, and whatever ends a selection bumps it (under
  /// `monitors_mutex`, or on the main thread together with destroying the overlays), so no
  /// overlay outlives its selection.
  std::atomic<std::uint64_t> selection{0};

  /// Pause after creating each overlay and before the final focus, letting the window
  /// manager map the windows. Tests shorten it.
  std::chrono::milliseconds overlay_pause{100};
};

}  // namespace pellaro
