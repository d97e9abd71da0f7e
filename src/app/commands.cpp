/*
 * Answers application commands by exact name from one static table. handle_command runs a
 * main-thread row at once; a task row is first offered to its instant function, if it has one, and
 * is spawned on the runtime when that declines. On each path a std::exception becomes a reject
 * carrying its text, so a command body reports failure by throwing.
 */
#include "app/commands.h"

#include "api/chat/commands.h"
#include "api/stt/commands.h"
#include "capture/commands.h"
#include "config/app_context.h"
#include "references/commands.h"
#include "shell/log.h"
#include "shortcuts/commands.h"
#include "speaker/commands.h"
#include "window/commands.h"

namespace pellaro {

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
#include "app/table_rows.inc"
  };
  return table;
}

namespace {
// The call is taken by value, so the coroutine owns it after handle_command has returned; body
// gets its own copy, which leaves this one for the reject.
boost::asio::awaitable<void> run_task(shell::App& app, TaskCommand body, shell::Invoke call) {
  try {
    call.resolve(co_await body(app, call));
  } catch (const std::exception& e) {
    call.reject(e.what());
  }
}
}  // namespace

bool handle_command(shell::App& app, const shell::Invoke& call) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == call.command(); });
  if (it == table.end()) return false;
  if (it->runs_on == RunsOn::main_thread) {
    try {
      call.resolve(it->main(app, call));
    } catch (const std::exception& e) {
      call.reject(e.what());
    }
  } else {
    // An instant function that returns false must leave the call unanswered, because the task then
    // answers it.
    if (it->instant) {
      try {
        shell::json result;
        if (it->instant(app, call, result)) {
          call.resolve(std::move(result));
          return true;
        }
      } catch (const std::exception& e) {
        call.reject(e.what());
        return true;
      }
    }
    app.runtime().spawn(run_task(app, it->task, call));
  }
  return true;
}

shell::json exit_app_command(shell::App& app, const shell::Invoke&) {
  try {
    app.exit(0);
  } catch (const std::exception& e) {
    shell::log::error(std::string("failed to exit: ") + e.what());
    std::exit(0);
  }
  return nullptr;
}

shell::json get_app_version_command(shell::App&, const shell::Invoke&) { return config::kVersion; }

}  // namespace pellaro
