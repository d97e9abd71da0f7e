// Services whose real implementation has not landed yet answer a clear error.
#include "shell/services/services.h"

namespace shell::services {

// The string and the migrations are unnamed and dropped unused, so asking for this service opens
// no database and applies no migration.
std::shared_ptr<Service> make_sql_service(std::string, std::vector<Migration>) {
  return std::make_shared<UnsupportedService>("sql");
}
std::shared_ptr<Service> make_opener_service() { return std::make_shared<UnsupportedService>("opener"); }
std::shared_ptr<Service> make_http_service() { return std::make_shared<UnsupportedService>("http"); }
std::shared_ptr<Service> make_keychain_service() { return std::make_shared<UnsupportedService>("keychain"); }
std::shared_ptr<Service> make_shell_command_service() { return std::make_shared<UnsupportedService>("shell"); }
// The quoted name, not the function's own, is what the service object receives; the two differ
// here.
std::shared_ptr<Service> make_machine_id_service() { return std::make_shared<UnsupportedService>("machine-uid"); }
std::shared_ptr<Service> make_panel_service() { return std::make_shared<UnsupportedService>("nspanel"); }
std::shared_ptr<Service> make_permissions_service() {
  return std::make_shared<UnsupportedService>("macos-permissions");
}
std::shared_ptr<Service> make_autostart_service() { return std::make_shared<UnsupportedService>("autostart"); }
// window_service.cpp defines this same function, and a program can link only one definition of it.
std::shared_ptr<Service> make_window_service() { return std::make_shared<UnsupportedService>("window"); }

// unsupported_services.cpp defines this too, with the same list in the same order, so one program
// links only one of them.
std::vector<std::shared_ptr<Service>> make_unsupported_services() {
  std::vector<std::shared_ptr<Service>> out;
  for (const char* name : {"global-shortcut", "image", "menu", "path", "resources", "tray", "webview"})
    out.push_back(std::make_shared<UnsupportedService>(name));
  return out;
}

}  // namespace shell::services
