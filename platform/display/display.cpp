#include "platform/display/display.h"

#include <mutex>

namespace platform::display {

namespace {
std::mutex registry_mutex;
std::shared_ptr<DisplayCapture> installed;
std::shared_ptr<DisplayCapture> x11_default;
}  // namespace

void set_display_capture(std::shared_ptr<DisplayCapture> service) {
  std::lock_guard lock(registry_mutex);
  installed = std::move(service);
}

std::shared_ptr<DisplayCapture> display_capture() {
  std::lock_guard lock(registry_mutex);
  if (installed) return installed;
  // Opened lazily and kept: a failure is not cached, so a display that appears later works.
  if (!x11_default) x11_default = make_x11_display_capture();
  return x11_default;
}

}  // namespace platform::display
