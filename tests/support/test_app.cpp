#include "tests/support/test_app.h"

#include "config/app_context.h"
#include "platform/hotkeys/fake/fake_hotkeys.h"

namespace pellaro::testing {

SetupHooks headless_hooks() {
  auto hooks = SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  return hooks;
}

platform::Platform headless_platform() {
  auto platform = real_platform();
  platform.open_hotkeys = [] { return std::make_shared<platform::hotkeys::FakeHotkeys>(); };
  return platform;
}

// Capturing by reference works because the base constructor runs the lambda before it returns; the
// lambda moves from both parameters, so it may run only once.
TestApp::TestApp(SetupHooks hooks, bool run_setup, platform::Platform platform)
    : ShellApp([&](shell::AppBuilder& builder) { assemble(builder, std::move(hooks), std::move(platform)); },
               config::build_app_context(), run_setup) {}

}  // namespace pellaro::testing
