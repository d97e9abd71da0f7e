// "window": the window commands the pages call.
//   get_all_windows       {}               -> [label, ...]
//   set_content_protected {label, value}   -> null; X11 has no way to keep a window out of
//                                             screen capture, so true is an error, never a
//                                             silent success
//   start_dragging        {label?}         -> null (the calling window when absent)
// Window operations happen on the main thread; calls arriving elsewhere are moved there.
#include "shell/app.h"
#include "shell/args.h"
#include "shell/main_thread.h"
#include "shell/services/services.h"

namespace shell::services {
namespace {

constexpr const char* kNoContentProtection = "Content protection is not supported on this platform";

class WindowService : public Service {
 public:
  std::string name() const override { return "window"; }

  void handle(App& app, const std::string& command, const Invoke& call) override {
    if (!MainThread::is_current()) {
      MainThread::post([this, &app, command, call] { run(app, command, call); });
      return;
    }
    run(app, command, call);
  }

 private:
  static void run(App& app, const std::string& command, const Invoke& call) {
    try {
      if (command == "get_all_windows") {
        call.resolve(app.window_labels());
      } else if (command == "set_content_protected") {
        auto label = optional_arg<std::string>(call, "label").value_or(call.window_label());
        auto value = arg<bool>(call, "value");
        auto window = app.get_window(label);
        if (!window) throw Error("window not found: " + label);
        if (value) throw Error(kNoContentProtection);
        window->set_content_protected(false);
        call.resolve(nullptr);
      } else if (command == "start_dragging") {
        auto label = optional_arg<std::string>(call, "label").value_or(call.window_label());
        auto window = app.get_window(label);
        if (!window) throw Error("window not found: " + label);
        window->start_dragging();
        call.resolve(nullptr);
      } else {
        call.reject("plugin:window|" + command + " is not supported on this platform");
      }
    } catch (const std::exception& e) {
      call.reject(e.what());
    }
  }
};

}  // namespace

std::shared_ptr<Service> make_window_service() { return std::make_shared<WindowService>(); }

}  // namespace shell::services
