// A fully assembled application on the headless window backend, for command tests.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/platform.h"
#include "shell/app.h"
#include "shell/headless.h"
#include "shell/main_thread.h"
#include "tests/support/temp_home.h"

namespace pellaro::testing {

struct Reply {
  bool answered = false;
  bool ok = false;
  shell::json value;
};

/// The real setup steps, except launch at login (which would write the user's autostart folder).
SetupHooks headless_hooks();

/// The real platform with a fresh fake hot-key service in place of the X11 grabs: headless
/// windows have no display connection to grab keys on.
platform::Platform headless_platform();

class TestApp {
 public:
  /// `hooks`: the setup steps; by default the real ones.
  explicit TestApp(SetupHooks hooks = SetupHooks::defaults(), bool run_setup = true,
                   platform::Platform platform = headless_platform());
  ~TestApp();

  shell::App& app() { return *app_; }
  shell::HeadlessBackend& backend() { return *backend_; }
  std::shared_ptr<shell::HeadlessWindow> window(const std::string& label) { return backend_->window(label); }

  /// Calls a command as the page of `window` would and waits for the answer.
  Reply call(const std::string& command, shell::json args = shell::json::object(), const std::string& window = "main",
             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  /// Captured plain stderr lines since start.
  std::vector<std::string> stderr_lines() const;

 private:
  TempHome home_;
  shell::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<std::vector<std::string>> lines_;
  std::shared_ptr<std::mutex> lines_mutex_;
};

}  // namespace pellaro::testing
