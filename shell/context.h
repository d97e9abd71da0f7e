// The application context: everything fixed when the program is built.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/assets.h"
#include "shell/json.h"
#include "shell/permissions.h"
#include "shell/window.h"

namespace shell {

struct SemVer {
  int major = 0, minor = 0, patch = 0;
  static SemVer parse(const std::string& text);  // throws Error on a malformed version
};

struct AppConfig {
  std::string product_name;
  /// The app's own URI scheme: its pages are "<scheme>://localhost/...".
  std::string scheme;
  /// The Secret Service schema that the keychain service files its items under.
  std::string keychain_schema;
  /// The environment variable that may name a link handler in place of xdg-open (tests).
  std::string opener_program_variable;
  std::string version;
  SemVer semver;
  std::string identifier;
  std::vector<WindowOptions> windows;
  json plugins = json::object();  // service settings by service name
};

struct PackageInfo {
  std::string name;
  std::string version;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  PermissionTable permissions;
  std::vector<std::uint8_t> default_window_icon;  // 32 x 32 RGBA
};

}  // namespace shell
