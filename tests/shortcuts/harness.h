// An application on headless windows whose operations can be made to fail, with the fake
// hot-key service installed, for the shortcut tests.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/hotkeys/fake/fake_hotkeys.h"
#include "shell/app.h"
#include "shell/headless.h"
#include "shell/main_thread.h"
#include "tests/support/test_app.h"

namespace pellaro::testing {

/// A headless window whose operations throw `shell::Error(text)` once `fail(op, text)` is
/// set: "show", "hide", "set_focus", "is_visible", "outer_position", "set_position",
/// "set_always_on_top", "set_skip_taskbar".
class FaultyWindow : public shell::HeadlessWindow {
 public:
  using HeadlessWindow::HeadlessWindow;
  void fail(const std::string& op, const std::string& text) { faults_[op] = text; }
  void heal() { faults_.clear(); }

  void show() override { check("show"), HeadlessWindow::show(); }
  void hide() override { check("hide"), HeadlessWindow::hide(); }
  void set_focus() override { check("set_focus"), HeadlessWindow::set_focus(); }
  bool is_visible() const override { return check("is_visible"), HeadlessWindow::is_visible(); }
  shell::PhysicalPosition outer_position() const override {
    return check("outer_position"), HeadlessWindow::outer_position();
  }
  void set_position(shell::PhysicalPosition p) override { check("set_position"), HeadlessWindow::set_position(p); }
  void set_always_on_top(bool on) override { check("set_always_on_top"), HeadlessWindow::set_always_on_top(on); }
  void set_skip_taskbar(bool skip) override { check("set_skip_taskbar"), HeadlessWindow::set_skip_taskbar(skip); }

 private:
  void check(const std::string& op) const {
    if (auto it = faults_.find(op); it != faults_.end()) throw shell::Error(it->second);
  }
  std::map<std::string, std::string> faults_;
};

class ShortcutApp {
 public:
  /// `service`: the hot-key service to install; by default a FakeHotkeys.
  explicit ShortcutApp(std::shared_ptr<platform::hotkeys::HotkeyService> service = nullptr);
  ~ShortcutApp();

  shell::App& app() { return *app_; }
  platform::hotkeys::FakeHotkeys& keys();
  std::shared_ptr<FaultyWindow> window(const std::string& label);
  std::shared_ptr<FaultyWindow> main() { return window("main"); }
  /// Creates the dashboard window directly (the window module is not needed for that).
  std::shared_ptr<FaultyWindow> add_dashboard(bool visible);

  Reply call(const std::string& command, shell::json args = shell::json::object());
  /// Runs what was posted to the main thread, then gives the lines printed since the last `take_lines`.
  std::vector<std::string> take_lines();
  /// Names of the events delivered to `label` since the last call (after running the main thread's queue).
  std::vector<std::string> take_events(const std::string& label = "main");
  /// Pumps the main loop until `done` or `timeout`.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void pump_for(std::chrono::milliseconds duration);

 private:
  TempHome home_;
  std::shared_ptr<platform::hotkeys::HotkeyService> service_;
  std::unique_ptr<shell::App> app_;
  std::map<std::string, std::weak_ptr<FaultyWindow>>* windows_ = nullptr;
  std::shared_ptr<std::vector<std::string>> lines_;
  std::shared_ptr<std::mutex> lines_mutex_;
  std::size_t lines_taken_ = 0;
};

/// {"bindings": {name: {"action": name, "key": key, "enabled": enabled}}}
shell::json config_of(const std::vector<std::tuple<std::string, std::string, bool>>& bindings);

}  // namespace pellaro::testing
