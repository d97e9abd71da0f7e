// Registers the global-shortcut service with the shortcut handler (no shortcut bound).
//
// Which service: $PELLARO_HOTKEYS "x11" or "fake" when set; otherwise the X11 service when
// the overlay bar is a real window (it has a native handle), and the fake when the windows
// are headless (tests without a display).
#pragma once
#include <memory>

#include "platform/hotkeys/hotkeys.h"
#include "shell/app.h"

namespace pellaro {
/// Throws when the service cannot start (the setup step then stops the program).
void init_global_shortcuts(shell::App& app);
/// Installs `service` with the handler; used by `init_global_shortcuts` and by tests.
void install_global_shortcuts(shell::App& app, std::shared_ptr<platform::hotkeys::HotkeyService> service);
}  // namespace pellaro
