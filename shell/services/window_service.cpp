// Placeholder until the real service lands: every command answers a clear error.
#include "shell/services/services.h"

namespace shell::services {
std::shared_ptr<Service> make_window_service() { return std::make_shared<UnsupportedService>("window"); }
}  // namespace shell::services
