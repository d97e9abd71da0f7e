#include "app/platform.h"

#include <mutex>

#include "config/app_context.h"

namespace pellaro {

platform::Platform real_platform() {
  platform::Platform p;
  p.panel = platform::panel::make_x11_panel_layer();
  p.audio = platform::audio::make_pulse_audio_system(config::kProductName);
  p.open_hotkeys = [] { return platform::hotkeys::make_x11_hotkeys("", "pellaro-hotkeys"); };
  struct Opened {
    std::mutex mutex;
    std::shared_ptr<platform::display::DisplayCapture> display;
  };
  p.display = [opened = std::make_shared<Opened>()] {
    std::lock_guard lock(opened->mutex);
    if (!opened->display) opened->display = platform::display::make_x11_display_capture();
    return opened->display;
  };
  p.autostart = [](const std::string& identifier, const std::string& name) {
    return platform::autostart::make_xdg_autostart(identifier, name);
  };
  return p;
}

}  // namespace pellaro
