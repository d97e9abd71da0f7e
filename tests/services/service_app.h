// The shell's services on a context of these tests' own: the two page windows, the grants
// of the commands the tests call, a two-step chat schema and an exit command. No
// application code is linked.
#pragma once
#include <vector>

#include "shell/services/services.h"
#include "tests/support/shell_app.h"

namespace services_test {

/// "sqlite:pellaro.db", as the pages name it.
inline constexpr const char* kDatabase = "sqlite:pellaro.db";

/// Conversations (1), then messages that cascade with their conversation and move its
/// `updated_at` (2).
std::vector<shell::services::Migration> chat_migrations();

/// The windows "main" and "dashboard"; the database preloaded; the opener's program
/// variable PELLARO_OPENER_PROGRAM; grepai the one program the shell service runs.
shell::AppContext service_context();

/// The SQL, opener, shell command, permissions and window services on that context, with
/// "exit_app" as the one application command.
class ServiceApp : public pellaro::testing::ShellApp {
 public:
  /// `opener_verdict`: how long the opener waits for a handler to fail.
  explicit ServiceApp(std::chrono::milliseconds opener_verdict = shell::services::kOpenerHandlerVerdict);
};

}  // namespace services_test
