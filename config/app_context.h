// The build-time application context: configuration, package information, window table,
// permission table and the embedded assets.
#pragma once
#include "shell/context.h"

namespace config {
inline constexpr const char* kVersion = PELLARO_VERSION;
inline constexpr const char* kProductName = "Pellaro";
inline constexpr const char* kIdentifier = "com.pellaro.app";
inline constexpr const char* kDatabase = "sqlite:pellaro.db";

shell::WindowOptions main_window_options();
shell::PermissionTable permission_table();
/// Builds the whole context; throws on an invalid configuration.
shell::AppContext build_app_context();
}  // namespace config
