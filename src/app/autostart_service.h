// The "autostart" service: launch at login through the platform's autostart entry. It lives
// with the application because the shell knows nothing of the platform layer.
#pragma once
#include <memory>

#include "shell/service.h"

namespace pellaro {

std::shared_ptr<shell::Service> make_autostart_service();

}  // namespace pellaro
