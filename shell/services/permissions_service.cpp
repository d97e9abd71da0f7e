// "macos-permissions": privacy permission checks and requests.
//   check_<name>_permission {} -> bool     request_<name>_permission {} -> bool
//   <name>: accessibility, camera, full_disk_access, input_monitoring, microphone,
//           screen_recording
// Linux (X11) has no per-application permission gate for any of these: any client may read
// the screen, and devices are governed by file permissions and the sound server, not by a
// consent the user grants to this program. So every check answers true and every request
// answers true with nothing to ask; a device that is missing or busy shows up as a failure
// of the operation that uses it.
#include <set>

#include "shell/app.h"
#include "shell/services/services.h"

namespace shell::services {
namespace {

const std::set<std::string>& permission_names() {
  static const std::set<std::string> names = {"accessibility",    "camera",     "full_disk_access",
                                              "input_monitoring", "microphone", "screen_recording"};
  return names;
}

class PermissionsService : public Service {
 public:
  std::string name() const override { return "macos-permissions"; }

  void handle(App&, const std::string& command, const Invoke& call) override {
    constexpr std::string_view suffix = "_permission";
    for (std::string_view prefix : {"check_", "request_"}) {
      std::string_view c = command;
      if (c.starts_with(prefix) && c.ends_with(suffix) && c.size() > prefix.size() + suffix.size()) {
        std::string permission(c.substr(prefix.size(), c.size() - prefix.size() - suffix.size()));
        if (permission_names().count(permission)) {
          call.resolve(true);
          return;
        }
      }
    }
    call.reject("plugin:macos-permissions|" + command + " not found");
  }
};

}  // namespace

std::shared_ptr<Service> make_permissions_service() { return std::make_shared<PermissionsService>(); }

}  // namespace shell::services
