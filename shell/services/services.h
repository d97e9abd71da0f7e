// The shell's services ("plugin:<name>|<command>"). Each factory gives the service the
// application registers under that name.
#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "shell/service.h"

namespace shell::services {

struct Migration {
  int version = 0;
  std::string description;
  std::string sql;
};

/// "sql": databases by name ("sqlite:<file>" in the app's config directory), migrations
/// applied when a database is loaded or preloaded.
std::shared_ptr<Service> make_sql_service(std::string database, std::vector<Migration> migrations);
/// "opener": a handler that fails within `handler_verdict` fails the call; one still running
/// then counts as started.
inline constexpr std::chrono::milliseconds kOpenerHandlerVerdict{1500};
std::shared_ptr<Service> make_opener_service(std::chrono::milliseconds handler_verdict = kOpenerHandlerVerdict);
std::shared_ptr<Service> make_keychain_service();
std::shared_ptr<Service> make_shell_command_service();
std::shared_ptr<Service> make_permissions_service();
std::shared_ptr<Service> make_window_service();
/// Services that nothing here calls: registered by name, every command says it is not supported.
std::vector<std::shared_ptr<Service>> make_unsupported_services();

}  // namespace shell::services
