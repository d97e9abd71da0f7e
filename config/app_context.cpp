/*
 * Builds the fixed description of the application that the shell starts from: identity and
 * version, the main window, the plugin settings, the embedded page assets, the permissions and the
 * default icon. The window options are made separately and placed in the configuration's window
 * list as its one entry.
 */
#include "config/app_context.h"

#include "config/default_icon.h"
#include "config/embedded_assets.h"

namespace config {

shell::WindowOptions main_window_options() {
  shell::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Pellaro - AI Assistant";
  w.inner_size = {600, 54};
  w.center = false;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.focus = false;
  w.focusable = true;
  w.transparent = true;
  w.visible = true;
  w.decorations = false;
  w.always_on_top = false;
  w.visible_on_all_workspaces = true;
  w.content_protected = false;
  w.skip_taskbar = true;
  w.shadow = false;
  w.accept_first_mouse = true;
  w.drag_drop = true;
  return w;
}

shell::AppContext build_app_context() {
  shell::AppContext context;
  auto& c = context.config;
  c.product_name = kProductName;
  c.scheme = "pellaro";
  c.keychain_schema = "com.pellaro.app.Item";
  c.opener_program_variable = "PELLARO_OPENER_PROGRAM";
  c.version = kVersion;
  // Parsed from the field set just above, so the version must be assigned first.
  c.semver = shell::SemVer::parse(c.version);
  c.identifier = kIdentifier;
  c.windows = {main_window_options()};
  c.plugins = {{"sql", {{"preload", {kDatabase}}}}};

  auto& p = context.package;
  p.name = "Pellaro";
  p.version = kVersion;

  // Only the address is kept, so the assets must outlive each copy of the context.
  context.assets = &embedded_assets();
  context.permissions = permission_table();
  context.default_window_icon = default_window_icon();
  return context;
}

}  // namespace config
