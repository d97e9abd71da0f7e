// An application of the shell alone on the headless window backend, in a temporary HOME:
// what the test registers on the builder, under a context of the test's own, called as the
// pages call it.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

class ShellApp {
 public:
  /// `assemble` registers what the application consists of; it runs once HOME is the
  /// temporary one. `run_setup`: create the configured windows and run the setup step.
  ShellApp(const std::function<void(shell::AppBuilder&)>& assemble, shell::AppContext context, bool run_setup = true);
  ~ShellApp();
  ShellApp(const ShellApp&) = delete;
  ShellApp& operator=(const ShellApp&) = delete;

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
