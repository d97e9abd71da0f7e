/*
 * Builds an application on a headless backend, records the stderr lines it logs, and turns its
 * asynchronous commands into blocking calls. call() dispatches, then pumps the main thread until
 * the posted answer has run, so it belongs on that thread.
 */
#include "tests/support/shell_app.h"

#include "shell/log.h"

namespace pellaro::testing {

ShellApp::ShellApp(const std::function<void(shell::AppBuilder&)>& assemble, shell::AppContext context, bool run_setup)
    : lines_(std::make_shared<std::vector<std::string>>()), lines_mutex_(std::make_shared<std::mutex>()) {
  auto lines = lines_;
  auto mutex = lines_mutex_;
  // The tap holds its own shares of the list and mutex, so it does not depend on this object.
  shell::set_stderr_tap([lines, mutex](const std::string& line) {
    std::lock_guard lock(*mutex);
    lines->push_back(line);
  });
  shell::AppBuilder builder;
  assemble(builder);
  auto backend = std::make_unique<shell::HeadlessBackend>();
  backend_ = backend.get();
  app_ = builder.build(std::move(context), std::move(backend));
  if (run_setup) builder.start(*app_);
}

ShellApp::~ShellApp() {
  // Queued tasks may still use the app, so they run first; the tap goes last and still catches
  // lines from the app's teardown.
  shell::MainThread::drain();
  app_.reset();
  shell::set_stderr_tap(nullptr);
}

Reply ShellApp::call(const std::string& command, shell::json args, const std::string& window,
                     std::chrono::milliseconds timeout) {
  // Shared, because an answer may arrive after the timeout, when this call's locals are gone. A
  // timed-out call returns answered == false.
  auto reply = std::make_shared<Reply>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  app_->dispatch(command, std::move(args), window, [reply, done](bool ok, const shell::json& value) {
    // Replies reach the page on the main thread, like the real bridge.
    shell::MainThread::post([reply, done, ok, value] {
      reply->answered = true;
      reply->ok = ok;
      reply->value = shell::from_raw_json(value);
      *done = true;
    });
  });
  shell::MainThread::pump_until([&] { return done->load(); }, timeout);
  return *reply;
}

std::vector<std::string> ShellApp::stderr_lines() const {
  std::lock_guard lock(*lines_mutex_);
  return *lines_;
}

}  // namespace pellaro::testing
