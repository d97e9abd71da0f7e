// A fully assembled application on the headless window backend, for command tests.
#pragma once
#include "app/run.h"
#include "platform/platform.h"
#include "tests/support/shell_app.h"

namespace pellaro::testing {

/// The real setup steps, except launch at login (which would write the user's autostart folder).
SetupHooks headless_hooks();

/// The real platform with a fresh fake hot-key service in place of the X11 grabs: headless
/// windows have no display connection to grab keys on.
platform::Platform headless_platform();

/// The application's own context, start-up and platform record on the shell-only test app.
class TestApp : public ShellApp {
 public:
  /// `hooks`: the setup steps; by default the real ones.
  explicit TestApp(SetupHooks hooks = SetupHooks::defaults(), bool run_setup = true,
                   platform::Platform platform = headless_platform());
};

}  // namespace pellaro::testing
