// The per-window permission table for service commands. Application commands are allowed
// from every window, except the few that the table limits to some windows.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"

namespace shell {

struct Grant {
  std::vector<std::string> windows;   // window label patterns ("*" wildcards allowed)
  std::vector<std::string> webviews;  // web view label patterns
  std::optional<int> scope;           // command scope number
};

struct Scope {
  json allow = json::array();
  json deny = json::array();
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>> allowed;  // "plugin:sql|select" -> grants
  std::vector<std::string> denied;
  std::map<int, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;  // by service name
  /// Application commands that only some windows may call: name -> window label patterns.
  std::map<std::string, std::vector<std::string>> app_command_windows;

  /// The scope handed to the service for an allowed call: {"allow": [...], "deny": [...]}
  /// merged from the command scope and the service's global scope; nullopt when refused.
  std::optional<json> check(const std::string& command, const std::string& window_label) const;
  /// Whether `window_label` may call the application command `command`.
  bool allows_app_command(const std::string& command, const std::string& window_label) const;
};

/// Glob match where "*" spans any run of characters ("**" too).
bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace shell
