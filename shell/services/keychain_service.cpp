// Placeholder until the real service lands: every command answers a clear error.
#include "shell/services/services.h"

namespace shell::services {
std::shared_ptr<Service> make_keychain_service() { return std::make_shared<UnsupportedService>("keychain"); }
}  // namespace shell::services
