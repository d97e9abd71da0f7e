#include "shortcuts/service.h"

#include <cstdlib>
#include <string>

#include "platform/hotkeys/fake/fake_hotkeys.h"
#include "shell/error.h"
#include "shortcuts/registry.h"
#include "shortcuts/state.h"

namespace pellaro {

namespace {
std::shared_ptr<platform::hotkeys::HotkeyService> choose_service(shell::App& app) {
  const char* env = std::getenv("PELLARO_HOTKEYS");
  std::string choice = env ? env : "";
  if (choice == "x11") return platform::hotkeys::make_x11_hotkeys();
  if (choice == "fake") return std::make_shared<platform::hotkeys::FakeHotkeys>();
  if (!choice.empty()) throw shell::Error("PELLARO_HOTKEYS must be `x11` or `fake`, not `" + choice + "`");
  auto main = app.get_window("main");
  if (main && main->native_handle()) return platform::hotkeys::make_x11_hotkeys();
  return std::make_shared<platform::hotkeys::FakeHotkeys>();
}
}  // namespace

void install_global_shortcuts(shell::App& app, std::shared_ptr<platform::hotkeys::HotkeyService> service) {
  service->set_handler([&app](const platform::hotkeys::Shortcut& shortcut, platform::hotkeys::KeyState state,
                              std::uint32_t time) { shortcuts::handle_global_shortcut(app, shortcut, state, time); });
  app.state<RegisteredShortcuts>().service = std::move(service);
}

void init_global_shortcuts(shell::App& app) { install_global_shortcuts(app, choose_service(app)); }

}  // namespace pellaro
