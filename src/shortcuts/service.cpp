/*
 * Connects a hot-key service to the shortcut handler and stores it in the app's state, where
 * updates look for it.
 */
#include "shortcuts/service.h"

#include "platform/platform.h"
#include "shortcuts/registry.h"
#include "shortcuts/state.h"

namespace pellaro {

void install_global_shortcuts(shell::App& app, std::shared_ptr<platform::hotkeys::HotkeyService> service) {
  // The handler keeps a reference to the app, which must outlive every call the service makes.
  service->set_handler([&app](const platform::hotkeys::Shortcut& shortcut, platform::hotkeys::KeyState state,
                              std::uint32_t time) { shortcuts::handle_global_shortcut(app, shortcut, state, time); });
  app.state<RegisteredShortcuts>().service = std::move(service);
}

void init_global_shortcuts(shell::App& app) {
  install_global_shortcuts(app, app.state<platform::Platform>().open_hotkeys());
}

}  // namespace pellaro
