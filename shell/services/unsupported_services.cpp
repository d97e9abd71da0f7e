// Services that no screen calls: registered by name, every command says it is not supported.
#include "shell/services/services.h"

namespace shell::services {

std::vector<std::shared_ptr<Service>> make_unsupported_services() {
  std::vector<std::shared_ptr<Service>> out;
  for (const char* name : {"global-shortcut", "image", "menu", "path", "resources", "tray", "webview"})
    out.push_back(std::make_shared<UnsupportedService>(name));
  return out;
}

}  // namespace shell::services
