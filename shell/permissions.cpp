/*
 * Decides whether a window may call a command by matching its label against glob patterns. The two
 * kinds of command have opposite defaults: an application command missing from its table is
 * allowed, while a service command needs a matching grant and must not be on the denied list.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace shell {

bool glob_match(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star = p;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      // On a mismatch the latest star takes one more character and the pattern is retried after
      // it. With `a*c` and `abcc`, the star first takes `b`, then `bc`, so the last `c` matches.
      // Earlier stars need no retry.
      p = star;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionTable::allows_app_command(const std::string& command, const std::string& window_label) const {
  auto it = app_command_windows.find(command);
  // A listed command with an empty pattern list is refused to all windows.
  if (it == app_command_windows.end()) return true;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const std::string& p) { return glob_match(p, window_label); });
}

std::optional<json> PermissionTable::check(const std::string& command, const std::string& window_label) const {
  // Denial is checked first, so it overrides any grant.
  if (std::find(denied.begin(), denied.end(), command) != denied.end()) return std::nullopt;
  auto it = allowed.find(command);
  if (it == allowed.end()) return std::nullopt;
  for (const auto& grant : it->second) {
    bool window_ok = std::any_of(grant.windows.begin(), grant.windows.end(),
                                 [&](const std::string& p) { return glob_match(p, window_label); });
    // The first grant whose pattern fits the window settles the scope; later grants are not merged
    // in.
    if (!window_ok) continue;
    json scope = {{"allow", json::array()}, {"deny", json::array()}};
    if (grant.scope) {
      auto s = command_scopes.find(*grant.scope);
      if (s != command_scopes.end()) {
        for (const auto& v : s->second.allow) scope["allow"].push_back(v);
        for (const auto& v : s->second.deny) scope["deny"].push_back(v);
      }
    }
    auto bar = command.find('|');
    // Skips the seven characters of `plugin:`. In `plugin:sql|select` the bar is at 10, so three
    // characters remain: `sql`. Without a bar the rest of the name is taken. A granted name
    // shorter than seven characters would make substr throw.
    std::string service = command.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
    auto g = global_scopes.find(service);
    if (g != global_scopes.end()) {
      for (const auto& v : g->second.allow) scope["allow"].push_back(v);
      for (const auto& v : g->second.deny) scope["deny"].push_back(v);
    }
    return scope;
  }
  return std::nullopt;
}

}  // namespace shell
