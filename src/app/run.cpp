/*
 * Assembles the application, then starts its loop. run registers services, states and the command
 * handler on a builder, builds the context on a separate thread, makes the GTK backend and passes
 * both to builder.run. assemble only stores setup_step, which runs later, when there is an App for
 * its hooks to act on. Its failures fall into two kinds: the main window, the panel and the global
 * shortcuts stop start-up, while the dashboard and autostart are reported and skipped.
 */
#include "app/run.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "api/stt/state.h"
#include "app/autostart_service.h"
#include "app/commands.h"
#include "capture/state.h"
#include "config/app_context.h"
#include "db/migrations.h"
#include "shell/gtk/backend.h"
#include "shell/log.h"
#include "shell/services/services.h"
#include "shortcuts/service.h"
#include "shortcuts/state.h"
#include "speaker/state.h"
#include "window/dashboard.h"
#include "window/main_window.h"
#include "window/overlay_panel.h"

namespace pellaro {

SetupHooks SetupHooks::defaults() {
  SetupHooks hooks;
  hooks.setup_main_window = pellaro::setup_main_window;
  hooks.init_panel = pellaro::init_overlay_panel;
  hooks.create_dashboard_window = [](shell::App& app) { pellaro::precreate_dashboard_window(app); };
  // Registered on the App during setup rather than on the builder, so setup_step can catch a
  // failure and start-up goes on without autostart.
  hooks.init_autostart = [](shell::App& app) { app.register_service(make_autostart_service()); };
  hooks.init_global_shortcuts = pellaro::init_global_shortcuts;
  return hooks;
}

void assemble(shell::AppBuilder& builder, SetupHooks hooks, platform::Platform platform) {
  builder.service(shell::services::make_sql_service(config::kDatabase, db::migrations()));
  // platform.audio has to be read before the record is moved away at the end of this function.
  builder.manage(std::make_shared<AudioState>(platform.audio));
  builder.manage(std::make_shared<CaptureState>());
  builder.manage(std::make_shared<SttStreamingState>());
  builder.manage(std::make_shared<RegisteredShortcuts>());
  builder.manage(std::make_shared<MoveWindowState>());
  builder.service(shell::services::make_opener_service());
  // Not offered here; registered in their start-up places so every call gets a clear error.
  builder.service(std::make_shared<shell::UnsupportedService>("http"));
  builder.service(shell::services::make_keychain_service());
  builder.service(shell::services::make_shell_command_service());
  builder.service(std::make_shared<shell::UnsupportedService>("machine-uid"));
  builder.service(std::make_shared<shell::UnsupportedService>("nspanel"));
  builder.invoke_handler(handle_command);
  // The hooks move into the closure because it outlives this call.
  builder.setup([hooks = std::move(hooks)](shell::App& app) { setup_step(app, hooks); });
  builder.service(shell::services::make_permissions_service());
  builder.service(shell::services::make_window_service());
  for (auto& s : shell::services::make_unsupported_services()) builder.service(s);
  builder.manage(std::make_shared<platform::Platform>(std::move(platform)));
}

void setup_step(shell::App& app, const SetupHooks& hooks) {
  try {
    hooks.setup_main_window(app);
  } catch (const std::exception& e) {
    shell::eprintln(std::string("Failed to setup main window: ") + e.what());
    throw;
  }
  // No "main", a failed panel conversion or a missing delegate stops start-up as is.
  hooks.init_panel(app);
  // An existing dashboard window is kept. Creating one ahead of time is optional, so a failure is
  // only printed.
  if (!app.get_window("dashboard")) {
    try {
      hooks.create_dashboard_window(app);
    } catch (const std::exception& e) {
      shell::eprintln(std::string("Failed to pre-create dashboard window on startup: ") + e.what());
    }
  }
  try {
    hooks.init_autostart(app);
  } catch (const std::exception& e) {
    shell::eprintln(std::string("Failed to initialize autostart plugin: ") + e.what());
  }
  try {
    hooks.init_global_shortcuts(app);
  } catch (const std::exception& e) {
    shell::eprintln(std::string("Failed to initialize global shortcut plugin: ") + e.what());
    throw;
  }
  auto& registered = app.state<RegisteredShortcuts>();
  auto lock = registered.shortcuts.lock();
  // A poisoned lock is reported but does not stop start-up.
  if (lock.was_poisoned()) shell::eprintln("Mutex poisoned in setup, recovering...");
  shell::eprintln("Global shortcuts state initialized, waiting for frontend config");
}

namespace {

// Carries the outcome back from the context thread: context on success, otherwise error with the
// exception's text.
struct ContextJob {
  std::optional<shell::AppContext> context;
  std::string error;
};

// An exception must not leave a thread's start function, so its text travels back in the job
// instead.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = config::build_app_context();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The context is built on a named start-up thread with an 8 MiB stack.
shell::AppContext build_context_on_startup_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  if (pthread_create(&thread, &attr, build_context_thread, &job) != 0) {
    shell::eprintln("unable to create thread with 8MiB stack");
    std::abort();
  }
  // Linux allows 15 characters in a thread name, and this one uses all 15.
  pthread_setname_np(thread, "pellaro-context");
  // The thread writes to job, a local of this function, so it must have finished before the result
  // is read or the function returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (!job.context) {
    shell::eprintln("error while building the generated application context: " + job.error);
    std::exit(101);
  }
  return std::move(*job.context);
}

// Either the argument or the variable is enough. The variable counts only when it is exactly 1, so
// a value of true leaves automation off.
bool automation_requested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) return true;
  const char* env = std::getenv("PELLARO_AUTOMATION");
  return env && std::strcmp(env, "1") == 0;
}

}  // namespace

int run(int argc, char** argv) {
  shell::AppBuilder builder;
  assemble(builder, SetupHooks::defaults(), real_platform());
  auto context = build_context_on_startup_thread();
  bool automation = automation_requested(argc, argv);
  // Under WebDriver the driver owns us: end with it.
  if (automation) prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::unique_ptr<shell::WindowBackend> backend;
  try {
    // The product name is read here, before the context is moved into builder.run.
    backend = shell::gtk::make_backend({automation, context.config.product_name});
  } catch (const std::exception& e) {
    shell::eprintln(std::string("error while running the application: ") + e.what());
    return 1;
  }
  return builder.run(std::move(context), std::move(backend));
}

}  // namespace pellaro
