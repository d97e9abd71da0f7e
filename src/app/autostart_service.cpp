// "autostart": launch at login for the running executable, with no extra arguments (what the
// entry starts, and with which backend address: app/login_start.h).
//   enable {} -> null     disable {} -> null (nothing to remove is fine)     is_enabled {} -> bool
// Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<identifier>.desktop.
#include "app/autostart_service.h"

#include "platform/platform.h"
#include "shell/app.h"

namespace pellaro {
namespace {

class AutostartService : public shell::Service {
 public:
  std::string name() const override { return "autostart"; }

  void handle(shell::App& app, const std::string& command, const shell::Invoke& call) override {
    if (command != "enable" && command != "disable" && command != "is_enabled") {
      call.reject("plugin:autostart|" + command + " not found");
      return;
    }
    const auto& config = app.context().config;
    auto autostart = app.state<platform::Platform>().autostart(config.identifier, config.product_name);
    if (command == "enable") {
      autostart->enable();
      call.resolve(nullptr);
    } else if (command == "disable") {
      autostart->disable();
      call.resolve(nullptr);
    } else {
      call.resolve(autostart->is_enabled());
    }
  }
};

}  // namespace

std::shared_ptr<shell::Service> make_autostart_service() { return std::make_shared<AutostartService>(); }

}  // namespace pellaro
