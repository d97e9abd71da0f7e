// Placeholder until the real service lands: every command answers a clear error.
#include "shell/services/services.h"

namespace shell::services {
std::shared_ptr<Service> make_sql_service(std::string, std::vector<Migration>) {
  return std::make_shared<UnsupportedService>("sql");
}
}  // namespace shell::services
