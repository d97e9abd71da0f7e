// The program's entry and start-up: `run` assembles the application and runs the loop.
#pragma once
#include <functional>
#include <memory>

#include "app/platform.h"
#include "shell/app.h"

namespace pellaro {

/// The steps of start-up that other modules provide; tests replace them.
struct SetupHooks {
  std::function<void(shell::App&)> setup_main_window;
  std::function<void(shell::App&)> init_panel;
  std::function<void(shell::App&)> create_dashboard_window;
  std::function<void(shell::App&)> init_autostart;
  std::function<void(shell::App&)> init_global_shortcuts;
  static SetupHooks defaults();
};

/// Registers everything in start-up order (database service, managed states, services,
/// command handler, setup step, permissions service); the platform record is managed last,
/// for the modules to reach through `app.state<platform::Platform>()`.
void assemble(shell::AppBuilder& builder, SetupHooks hooks = SetupHooks::defaults(),
              platform::Platform platform = real_platform());

/// The setup step; throws (after printing its line) when start-up must stop.
void setup_step(shell::App& app, const SetupHooks& hooks);

/// Assembles and runs the application; returns the process exit code.
int run(int argc, char** argv);

}  // namespace pellaro
