/*
 * Fills the record through which the application reaches the system. The panel layer and the audio
 * system are made at once, while hot keys, display and autostart are stored as functions that do
 * their work when called. The display function keeps one shared object between calls; the
 * autostart function builds an entry each time and may hand back one that refuses to be enabled.
 */
#include "app/platform.h"

#include <cstdlib>
#include <mutex>

#include "app/login_start.h"
#include "config/app_context.h"
#include "shell/error.h"

namespace pellaro {
namespace {

// Wraps a real entry: enabling throws the stored reason, while disabling and querying pass
// through.
class RefusesEnable : public platform::autostart::Autostart {
 public:
  RefusesEnable(std::unique_ptr<platform::autostart::Autostart> entry, std::string why)
      : entry_(std::move(entry)), why_(std::move(why)) {}
  void enable() override { throw shell::Error(why_); }
  void disable() override { entry_->disable(); }
  bool is_enabled() const override { return entry_->is_enabled(); }

 private:
  std::unique_ptr<platform::autostart::Autostart> entry_;
  std::string why_;
};

}  // namespace

platform::Platform real_platform() {
  platform::Platform p;
  p.panel = platform::panel::make_x11_panel_layer();
  p.audio = platform::audio::make_pulse_audio_system(config::kProductName);
  p.open_hotkeys = [] { return platform::hotkeys::make_x11_hotkeys("", "pellaro-hotkeys"); };
  struct Opened {
    std::mutex mutex;
    std::shared_ptr<platform::display::DisplayCapture> display;
  };
  // Copies of this closure share one mutex and one display through the pointer. If opening throws,
  // the display stays empty and the next call tries again.
  p.display = [opened = std::make_shared<Opened>()] {
    std::lock_guard lock(opened->mutex);
    if (!opened->display) opened->display = platform::display::make_x11_display_capture();
    return opened->display;
  };
  p.autostart = [](const std::string& identifier,
                   const std::string& name) -> std::unique_ptr<platform::autostart::Autostart> {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw shell::Error("cannot find the running program: " + ec.message());
    auto env = [](const char* variable) -> const char* { return std::getenv(variable); };
    auto dir = platform::autostart::autostart_dir();
    try {
      return platform::autostart::make_xdg_autostart(login_start_entry(identifier, name, self, env), dir);
    } catch (const shell::Error& e) {
      // A launcher that cannot be started refuses the enable only: an entry written before can
      // still be queried and removed.
      return std::make_unique<RefusesEnable>(
          platform::autostart::make_xdg_autostart(platform::autostart::Entry{identifier, name, self, {}}, dir),
          e.what());
    }
  };
  return p;
}

}  // namespace pellaro
