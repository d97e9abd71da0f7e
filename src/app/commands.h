// The command table: the application's own commands by exact name, each answered on the
// main thread or as a task on the asynchronous runtime.
#pragma once
#include <string_view>
#include <vector>

#include "common/command_types.h"

namespace pellaro {

enum class RunsOn { main_thread, task };
using MainCommand = shell::json (*)(shell::App&, const shell::Invoke&);
using TaskCommand = boost::asio::awaitable<shell::json> (*)(shell::App&, shell::Invoke);
/// A task command's answer where the call arrives, for calls that need no wait: true with
/// `result` set, false when the task must run instead. Throws like the task would.
using InstantCommand = bool (*)(shell::App&, const shell::Invoke&, shell::json& result);

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  MainCommand main;
  TaskCommand task;
  /// Optional, for a task command called so often that the task's start and thread hop
  /// would be most of its cost.
  InstantCommand instant = nullptr;
};

const std::vector<CommandSpec>& command_table();

/// The shell's command handler: false when the name is not one of ours.
bool handle_command(shell::App& app, const shell::Invoke& call);

shell::json exit_app_command(shell::App& app, const shell::Invoke& call);
shell::json get_app_version_command(shell::App& app, const shell::Invoke& call);

}  // namespace pellaro
