/*
 * Builds a whole application on headless windows and gives tests the handles to drive and watch
 * it. The backend creates FaultyWindows and records them by label, so a test reaches the same
 * object the application uses and can make its operations fail. Printed lines arrive through a
 * stderr tap in a shared, locked buffer; replies and events are collected by running the main
 * thread's queue. The destructor stops held moves first, then drains the queue, destroys the
 * application and removes the tap.
 */
#include "tests/shortcuts/harness.h"

#include "app/run.h"
#include "config/app_context.h"
#include "shell/log.h"
#include "shortcuts/service.h"
#include "shortcuts/state.h"

namespace pellaro::testing {

namespace {
class FaultyBackend : public shell::HeadlessBackend {
 public:
  void attach(shell::App& app) override {
    app_ = &app;
    HeadlessBackend::attach(app);
  }
  std::shared_ptr<shell::Window> create_window(const shell::WindowOptions& options) override {
    auto window = std::make_shared<FaultyWindow>(options, 1.0, primary_monitor());
    shell::App* app = app_;
    window->on_destroyed = [app](const std::string& label) { app->forget_window(label); };
    windows[options.label] = window;
    return window;
  }
  // Weak, so the map keeps no window alive: once the last owner is gone, lock() gives null and
  // ShortcutApp::window answers as it does for an unknown label.
  std::map<std::string, std::weak_ptr<FaultyWindow>> windows;

 private:
  shell::App* app_ = nullptr;
};
}  // namespace

ShortcutApp::ShortcutApp(std::shared_ptr<platform::hotkeys::HotkeyService> service)
    : service_(service ? std::move(service) : std::make_shared<platform::hotkeys::FakeHotkeys>()),
      lines_(std::make_shared<std::vector<std::string>>()),
      lines_mutex_(std::make_shared<std::mutex>()) {
  auto lines = lines_;
  auto mutex = lines_mutex_;
  shell::set_stderr_tap([lines, mutex](const std::string& line) {
    std::lock_guard lock(*mutex);
    lines->push_back(line);
  });
  auto hooks = SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  hooks.create_dashboard_window = [](shell::App&) {};
  auto platform = headless_platform();
  platform.open_hotkeys = [service = service_] { return service; };
  shell::AppBuilder builder;
  assemble(builder, hooks, std::move(platform));
  auto backend = std::make_unique<FaultyBackend>();
  // Taken before the move: handing over the unique_ptr leaves the backend at the same address, so
  // the pointer holds for as long as the backend lives.
  windows_ = &backend->windows;
  app_ = builder.build(config::build_app_context(), std::move(backend));
  builder.start(*app_);
  take_lines();
}

ShortcutApp::~ShortcutApp() {
  // No repeat task may outlive the application it steps.
  auto& moves = app_->state<MoveWindowState>();
  {
    // The inner block gives the lock back before the pumping below, so code run by the main loop
    // can take it.
    auto lock = moves.stop_flags.lock();
    for (auto& [direction, stop] : *lock) *stop = true;
    lock->clear();
  }
  pump_until([&] { return moves.running_tasks.load() == 0; });
  shell::MainThread::drain();
  app_.reset();
  shell::set_stderr_tap(nullptr);
}

platform::hotkeys::FakeHotkeys& ShortcutApp::keys() { return dynamic_cast<platform::hotkeys::FakeHotkeys&>(*service_); }

std::shared_ptr<FaultyWindow> ShortcutApp::window(const std::string& label) {
  auto it = windows_->find(label);
  return it == windows_->end() ? nullptr : it->second.lock();
}

std::shared_ptr<FaultyWindow> ShortcutApp::add_dashboard(bool visible) {
  shell::WindowOptions options;
  options.label = "dashboard";
  options.visible = visible;
  options.focus = false;
  app_->create_window(options);
  return window("dashboard");
}

// The answer is posted to the main thread, so the reply is written there and read after the pump
// without a lock. Shared ownership keeps it valid if the answer comes after the five-second limit.
Reply ShortcutApp::call(const std::string& command, shell::json args) {
  auto reply = std::make_shared<Reply>();
  app_->dispatch(command, std::move(args), "main", [reply](bool ok, const shell::json& value) {
    shell::MainThread::post([reply, ok, value] {
      reply->answered = true;
      reply->ok = ok;
      reply->value = value;
    });
  });
  pump_until([&] { return reply->answered; });
  return *reply;
}

std::vector<std::string> ShortcutApp::take_lines() {
  shell::MainThread::drain();
  std::lock_guard lock(*lines_mutex_);
  // lines_taken_ is an index into a buffer that only grows: after 3 lines taken and 2 more
  // printed, this copies entries 3 and 4.
  std::vector<std::string> out(lines_->begin() + static_cast<std::ptrdiff_t>(lines_taken_), lines_->end());
  lines_taken_ = lines_->size();
  return out;
}

std::vector<std::string> ShortcutApp::take_events(const std::string& label) {
  shell::MainThread::drain();
  std::vector<std::string> names;
  auto w = window(label);
  if (!w) return names;
  for (const auto& d : w->deliveries())
    if (d.kind == shell::Delivery::Kind::event) names.push_back(d.name);
  w->clear_deliveries();
  return names;
}

bool ShortcutApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return shell::MainThread::pump_until(done, timeout);
}

void ShortcutApp::pump_for(std::chrono::milliseconds duration) {
  auto end = std::chrono::steady_clock::now() + duration;
  shell::MainThread::pump_until([&] { return std::chrono::steady_clock::now() >= end; }, duration * 2);
}

shell::json config_of(const std::vector<std::tuple<std::string, std::string, bool>>& bindings) {
  shell::json map = shell::json::object();
  for (const auto& [name, key, enabled] : bindings) map[name] = {{"action", name}, {"key", key}, {"enabled", enabled}};
  return {{"bindings", map}};
}

}  // namespace pellaro::testing
