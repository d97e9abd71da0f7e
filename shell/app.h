// The application handle and its builder. Everything the program consists of is handed
// to `AppBuilder`; `App` is what commands, tasks, listeners and the setup step receive.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/invoke.h"
#include "shell/json.h"
#include "shell/runtime.h"
#include "shell/service.h"
#include "shell/state.h"
#include "shell/window.h"

namespace shell {

/// The application's own command handler. Returns false when it has no command of that
/// name (the shell then rejects the call).
using CommandHandler = std::function<bool(App& app, const Invoke& call)>;
using SetupStep = std::function<void(App& app)>;
using EventListener = std::function<void(const json& payload)>;

class App {
 public:
  App(AppContext context, std::unique_ptr<WindowBackend> backend, std::shared_ptr<StateRegistry> states,
      std::vector<std::shared_ptr<Service>> services, CommandHandler handler);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- managed state
  template <class T>
  T& state() const {
    return states_->get<T>();
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_->try_get<T>();
  }

  // --- configuration and paths
  const AppContext& context() const { return context_; }
  std::filesystem::path app_data_dir() const;
  std::filesystem::path app_config_dir() const;

  // --- runtime
  Runtime& runtime() { return *runtime_; }

  // --- windows (main thread)
  std::shared_ptr<Window> get_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  std::map<std::string, std::shared_ptr<Window>> windows() const;
  /// Creates a window; throws Error when the label exists or the backend fails.
  std::shared_ptr<Window> create_window(const WindowOptions& options);
  /// Called by backends when a window is gone.
  void forget_window(const std::string& label);
  /// Called by backends when a new document starts in a window; tells every service.
  void document_started(const std::string& label);
  std::vector<Monitor> available_monitors() const { return backend_->available_monitors(); }
  std::optional<Monitor> primary_monitor() const { return backend_->primary_monitor(); }
  WindowBackend& backend() { return *backend_; }

  // --- events (any thread)
  /// Broadcasts to every window and to the native listeners of that name. Never throws: a
  /// listener that fails is logged and the others still hear the event.
  void emit(const std::string& name, const json& payload = nullptr) noexcept;
  /// Broadcasts to every window only (for names that outside peers choose).
  void emit_to_webviews(const std::string& name, const json& payload = nullptr);
  /// Delivers to one window only (a child process's output to the page that started it).
  void emit_to(const std::string& window_label, const std::string& name, const json& payload = nullptr);
  std::uint64_t listen(const std::string& name, EventListener listener);
  void unlisten(std::uint64_t id);

  // --- services and commands
  void register_service(std::shared_ptr<Service> service);
  bool has_service(const std::string& name) const;
  /// Entry point of the bridge: a call from the web view of `invoke.window_label()`.
  void dispatch(const std::string& command, json args, const std::string& window_label, Invoke::Reply reply,
                Invoke::Parts parts = nullptr);

  // --- lifecycle
  /// Asks the event loop to end with `code`.
  void exit(int code);
  /// Ends the application without waiting for its work: the windows go first, then every
  /// service stops what it runs (child processes are killed), then the runtime. Called
  /// when the event loop has ended, and by the destructor; only the first call acts.
  void shut_down();

 private:
  AppContext context_;
  std::unique_ptr<WindowBackend> backend_;
  std::shared_ptr<StateRegistry> states_;
  std::unique_ptr<Runtime> runtime_;
  CommandHandler handler_;

  mutable std::mutex services_mutex_;
  std::map<std::string, std::shared_ptr<Service>> services_;

  std::map<std::string, std::shared_ptr<Window>> windows_;  // main thread only

  mutable std::mutex listeners_mutex_;
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners_;
  std::atomic<std::uint64_t> next_listener_{1};
  bool shut_down_ = false;
};

class AppBuilder {
 public:
  /// Registers a managed state; a second value of one type stops the program.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    std::string type_name = demangle(typeid(T).name());
    if (!states_->try_manage<T>(std::move(value))) fatal_duplicate_state(type_name);
    order_.push_back("state:" + type_name);
    return *this;
  }
  AppBuilder& service(std::shared_ptr<Service> service);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupStep step);

  /// Order in which things were registered (for diagnostics and tests).
  const std::vector<std::string>& registration_order() const { return order_; }

  /// Builds the application (services start, nothing is shown yet).
  std::unique_ptr<App> build(AppContext context, std::unique_ptr<WindowBackend> backend);
  /// Creates the configured windows and runs the setup step; a throwing setup step stops
  /// the program. Split from `run` so tests can drive start-up without a loop.
  void start(App& app);
  /// Builds, starts and runs the event loop; returns the exit code.
  int run(AppContext context, std::unique_ptr<WindowBackend> backend);

  [[noreturn]] static void fatal_duplicate_state(const std::string& type_name);

 private:
  std::shared_ptr<StateRegistry> states_ = std::make_shared<StateRegistry>();
  std::vector<std::shared_ptr<Service>> services_;
  CommandHandler handler_;
  SetupStep setup_;
  std::vector<std::string> order_;
};

}  // namespace shell
