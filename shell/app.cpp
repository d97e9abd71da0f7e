/*
 * Runs the application from start-up to shutdown and routes commands and events between pages,
 * services and listeners. `AppBuilder::run` builds the `App`, starts it, runs the main loop and
 * then shuts it down. A page's command enters at `dispatch`, which checks the permissions before
 * passing it to a named service or to the application's handler. Events for windows are posted to
 * the main thread, while the shell's own listeners are called directly by `emit`. Services and
 * listeners each have a mutex and are copied out under it before being called; the window map has
 * none.
 */
#include "shell/app.h"

#include <cstdlib>

#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/private_files.h"

namespace shell {
namespace {

std::filesystem::path xdg_dir(const char* variable, const char* fallback_under_home) {
  // A variable that is set but empty counts as unset. With HOME=/home/u and no XDG_DATA_HOME, the
  // data folder becomes /home/u/.local/share.
  if (const char* v = std::getenv(variable); v && *v) return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / fallback_under_home;
}

// Built-in services of the shell itself: events and application information.
class EventService : public Service {
 public:
  std::string name() const override { return "event"; }
  void handle(App& app, const std::string& command, const Invoke& call) override {
    if (command == "listen") {
      // The id is not stored: `emit_to_webviews` hands an event to each open window without asking
      // who listens.
      call.resolve(next_id_++);
    } else if (command == "unlisten") {
      call.resolve(nullptr);
    } else if (command == "emit" || command == "emit_to") {
      // Page-originated events go to the windows only, never to the shell's own listeners.
      const auto& args = call.args();
      // Checked first because `get<std::string>` below throws on a value that is not a string. A
      // missing payload is no error and is sent as null.
      if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
        call.reject("invalid args `event` for command `" + command + "`: missing event name");
        return;
      }
      app.emit_to_webviews(args["event"].get<std::string>(), args.value("payload", json(nullptr)));
      call.resolve(nullptr);
    } else {
      call.reject("plugin:event|" + command + " not found");
    }
  }

 private:
  std::atomic<std::uint64_t> next_id_{1};
};

class AppInfoService : public Service {
 public:
  std::string name() const override { return "app"; }
  void handle(App& app, const std::string& command, const Invoke& call) override {
    const auto& config = app.context().config;
    if (command == "name")
      call.resolve(config.product_name);
    else if (command == "version")
      call.resolve(config.version);
    else if (command == "identifier")
      call.resolve(config.identifier);
    else if (command == "bundle_type")
      call.resolve(nullptr);
    else if (command == "shell_version")
      call.resolve("1.0.0");
    else
      call.reject("plugin:app|" + command + " not found");
  }
};

}  // namespace

App::App(AppContext context, std::unique_ptr<WindowBackend> backend, std::shared_ptr<StateRegistry> states,
         std::vector<std::shared_ptr<Service>> services, CommandHandler handler)
    : context_(std::move(context)),
      backend_(std::move(backend)),
      states_(std::move(states)),
      runtime_(std::make_unique<Runtime>()),
      handler_(std::move(handler)) {
  // The built-in services go in first, so a service passed in under the name "event" or "app"
  // replaces the built-in one.
  register_service(std::make_shared<EventService>());
  register_service(std::make_shared<AppInfoService>());
  for (auto& s : services) register_service(std::move(s));
}

App::~App() { shut_down(); }

void App::shut_down() {
  // `run` shuts down explicitly and the destructor does so again; the flag makes the second call
  // do nothing.
  if (shut_down_) return;
  shut_down_ = true;
  // The user sees the application end at once, whatever is still running behind it.
  auto windows = windows_;
  // Walks a copy, so a `forget_window` during the loop cannot invalidate it. The callbacks are
  // cleared before `destroy`, so that closing the window no longer reaches them.
  for (auto& [label, window] : windows) {
    window->on_close_requested(nullptr);
    window->on_focus_changed(nullptr);
    window->on_page_loaded(nullptr);
    window->destroy();
  }
  // A failed sync is ignored so that the services are still stopped.
  try {
    backend_->sync();
  } catch (const std::exception&) {
  }
  std::vector<std::shared_ptr<Service>> services;
  {
    std::lock_guard lock(services_mutex_);
    for (auto& [name, service] : services_) services.push_back(service);
  }
  // Called without the lock, so a service may use `has_service` while stopping. Each stop has its
  // own try, so one failure does not keep the others running.
  for (auto& service : services) {
    try {
      service->stop(*this);
    } catch (const std::exception& e) {
      eprintln("Failed to stop service " + service->name() + ": " + e.what());
    }
  }
  // Comes last, so the runtime is still there while the services stop.
  runtime_->shutdown();
}

std::filesystem::path App::app_data_dir() const {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / context_.config.identifier;
}

std::filesystem::path App::app_config_dir() const {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / context_.config.identifier;
}

std::shared_ptr<Window> App::get_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

// Returns a copy, which keeps its windows alive and stays valid while the map changes.
std::map<std::string, std::shared_ptr<Window>> App::windows() const { return windows_; }

std::shared_ptr<Window> App::create_window(const WindowOptions& options) {
  // The label is checked before the backend is asked. If the backend throws, the map is left
  // unchanged.
  if (windows_.count(options.label)) throw Error("a window with label `" + options.label + "` already exists");
  auto window = backend_->create_window(options);
  windows_[options.label] = window;
  return window;
}

void App::forget_window(const std::string& label) { windows_.erase(label); }

void App::emit_to_webviews(const std::string& name, const json& payload) {
  // The task owns copies of the name and payload but holds a bare `this`, so the App must still
  // exist when it runs. The map is read at that time, so a window created in between gets the
  // event too.
  MainThread::post([this, name, payload] {
    for (auto& [label, window] : windows_) window->deliver_event(name, payload);
  });
}

void App::emit_to(const std::string& window_label, const std::string& name, const json& payload) {
  MainThread::post([this, window_label, name, payload] {
    // The label is looked up when the task runs; an event for a window that is gone by then is
    // dropped.
    if (auto it = windows_.find(window_label); it != windows_.end()) it->second->deliver_event(name, payload);
  });
}

void App::emit(const std::string& name, const json& payload) noexcept {
  auto report = [&name](const char* what) { eprintln("Failed to deliver event " + name + ": " + what); };
  try {
    emit_to_webviews(name, payload);
    std::vector<EventListener> matching;
    {
      // The matching listeners are copied so that they run without the lock. A listener may then
      // call `listen` or `unlisten` without deadlock, but one removed meanwhile is still called
      // this time.
      std::lock_guard lock(listeners_mutex_);
      for (const auto& [id, entry] : listeners_)
        if (entry.first == name) matching.push_back(entry.second);
    }
    // Listeners run on the caller's thread, before `emit` returns. An exception from one is logged
    // and the next still runs.
    for (const auto& listener : matching) {
      try {
        listener(payload);
      } catch (const std::exception& e) {
        report(e.what());
      } catch (...) {
        report("unknown error");
      }
    }
  } catch (const std::exception& e) {
    report(e.what());
  }
}

std::uint64_t App::listen(const std::string& name, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  auto id = next_listener_++;
  listeners_[id] = {name, std::move(listener)};
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  // An unknown id is ignored.
  listeners_.erase(id);
}

void App::document_started(const std::string& label) {
  std::vector<std::shared_ptr<Service>> services;
  {
    std::lock_guard lock(services_mutex_);
    for (auto& [name, service] : services_) services.push_back(service);
  }
  for (auto& service : services) {
    try {
      service->document_started(*this, label);
    } catch (const std::exception& e) {
      eprintln("Service " + service->name() + " failed on a new document: " + e.what());
    }
  }
}

void App::register_service(std::shared_ptr<Service> service) {
  std::lock_guard lock(services_mutex_);
  // The last service registered under a name wins.
  services_[service->name()] = service;
}

bool App::has_service(const std::string& name) const {
  std::lock_guard lock(services_mutex_);
  return services_.count(name) > 0;
}

void App::dispatch(const std::string& command, json args, const std::string& window_label, Invoke::Reply reply,
                   Invoke::Parts parts) {
  if (command.rfind("plugin:", 0) == 0) {
    auto bar = command.find('|');
    // For "plugin:event|listen" the bar is at 12, so the service is the 5 characters from 7,
    // "event", and the command is "listen". A bar at 7 means an empty service name, and one at the
    // end an empty command.
    if (bar == std::string::npos || bar == 7 || bar + 1 == command.size()) {
      Invoke(command, std::move(args), window_label, std::move(reply))
          .reject("invalid service command `" + command + "`");
      return;
    }
    // Checked before the service is looked up, so a window without permission gets the same answer
    // whether or not the service exists.
    auto scope = context_.permissions.check(command, window_label);
    if (!scope) {
      Invoke(command, std::move(args), window_label, std::move(reply))
          .reject(command + " not allowed for window `" + window_label + "`");
      return;
    }
    std::string service_name = command.substr(7, bar - 7);
    std::shared_ptr<Service> service;
    {
      std::lock_guard lock(services_mutex_);
      auto it = services_.find(service_name);
      if (it != services_.end()) service = it->second;
    }
    // Takes over the arguments and the reply, so from here on answers have to go through `call`.
    Invoke call(command, std::move(args), window_label, std::move(reply), std::move(*scope), std::move(parts));
    if (!service) {
      call.reject("plugin " + service_name + " not found");
      return;
    }
    try {
      service->handle(*this, command.substr(bar + 1), call);
    } catch (const std::exception& e) {
      call.reject(e.what());
    }
    return;
  }
  Invoke call(command, std::move(args), window_label, std::move(reply), nullptr, std::move(parts));
  if (!context_.permissions.allows_app_command(command, window_label)) {
    call.reject(command + " not allowed for window `" + window_label + "`");
    return;
  }
  bool known = false;
  try {
    // False means the handler does not know the command. An empty handler counts the same, and
    // both end in "not found".
    known = handler_ && handler_(*this, call);
  } catch (const std::exception& e) {
    call.reject(e.what());
    // `known` is still false after an exception, so going on would reject the call a second time.
    return;
  }
  if (!known) call.reject("command " + command + " not found");
}

// Only asks the main loop to end; `run` shuts the App down once the loop has returned.
void App::exit(int code) { MainThread::quit(code); }

AppBuilder& AppBuilder::service(std::shared_ptr<Service> service) {
  // The name is read before the pointer is moved away on the next line.
  order_.push_back("service:" + service->name());
  services_.push_back(std::move(service));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  order_.push_back("invoke_handler");
  handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::setup(SetupStep step) {
  order_.push_back("setup");
  setup_ = std::move(step);
  return *this;
}

std::unique_ptr<App> AppBuilder::build(AppContext context, std::unique_ptr<WindowBackend> backend) {
  // Done before the App exists, so that the calling thread is already the main one when anything
  // is posted.
  MainThread::adopt_current_thread();
  auto app = std::make_unique<App>(std::move(context), std::move(backend), states_, services_, handler_);
  // Before the web views open their storage in it. Older versions left it readable by
  // everyone; a folder that cannot be made private is reported and used as it is.
  try {
    if (int failed = make_tree_private(app->app_data_dir()))
      eprintln("could not make " + std::to_string(failed) + " entries of " + app->app_data_dir().string() + " private");
  } catch (const std::exception& e) {
    eprintln(e.what());
  }
  app->backend().attach(*app);
  // Starts the builder's own list, as the App received a copy. If a start throws, the App is
  // destroyed and its shutdown calls `stop` on the registered services, including those not yet
  // started.
  for (auto& s : services_) s->start(*app);
  return app;
}

void AppBuilder::start(App& app) {
  // The configured windows exist before the setup step runs, so it can find them with
  // `get_window`.
  for (const auto& options : app.context().config.windows) app.create_window(options);
  if (setup_) setup_(app);
}

int AppBuilder::run(AppContext context, std::unique_ptr<WindowBackend> backend) {
  std::unique_ptr<App> app;
  try {
    app = build(std::move(context), std::move(backend));
  } catch (const std::exception& e) {
    eprintln(std::string("error while running the application: ") + e.what());
    std::exit(1);
  }
  try {
    start(*app);
  } catch (const std::exception& e) {
    eprintln(std::string("error while running the application: ") + e.what());
    std::exit(1);
  }
  int code = MainThread::run_loop();
  app->shut_down();
  return code;
}

void AppBuilder::fatal_duplicate_state(const std::string& type_name) {
  // Exits instead of throwing, so no caller can catch the error and carry on.
  eprintln("state for type '" + type_name + "' is already being managed");
  std::exit(1);
}

SemVer SemVer::parse(const std::string& text) {
  SemVer v;
  char tail = 0;
  // The final %c catches trailing text: "1.2.3" converts 3 fields, "1.2.3-beta" converts 4 and
  // "1.2" only 2, so the last two are refused. The sign tests are needed because %d accepts "-1".
  if (std::sscanf(text.c_str(), "%d.%d.%d%c", &v.major, &v.minor, &v.patch, &tail) != 3 || v.major < 0 || v.minor < 0 ||
      v.patch < 0)
    throw Error("invalid version `" + text + "`");
  return v;
}

}  // namespace shell
