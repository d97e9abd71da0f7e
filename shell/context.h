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
  std::string version;
  SemVer semver;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  std::vector<WindowOptions> windows;
  std::optional<std::string> content_security_policy;
  bool macos_private_api = false;
  json plugins = json::object();  // service settings by service name
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string authors;
  std::string program_name;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const AssetTable* assets = nullptr;
  PermissionTable permissions;
  std::vector<std::uint8_t> default_window_icon;  // 32 x 32 RGBA
};

}  // namespace shell
