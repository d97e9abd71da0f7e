// Registers the global-shortcut service with the shortcut handler (no shortcut bound). The
// service is the platform record's (platform/platform.h).
#pragma once
#include <memory>

#include "platform/hotkeys/hotkeys.h"
#include "shell/app.h"

namespace pellaro {
/// Opens the platform's hot-key service; throws when it cannot start (the setup step then
/// stops the program).
void init_global_shortcuts(shell::App& app);
/// Installs `service` with the handler; used by `init_global_shortcuts` and by tests.
void install_global_shortcuts(shell::App& app, std::shared_ptr<platform::hotkeys::HotkeyService> service);
}  // namespace pellaro
