/*
 * Builds the table of plugin commands that the two listed windows may call, together with the
 * limits on some of them. Each command becomes a string key holding a list of grants; a grant
 * names the windows and, for the http and two of the shell commands, a scope number.
 * permission_table files the grants first and fills the numbered scopes afterwards, so a number
 * used in the first half must have its entry in the second.
 */
#include <initializer_list>
#include <string>

#include "config/app_context.h"

namespace config {
namespace {

// Shared by every grant below and by chat_stream_cancel, so a window added here gains all of these
// commands at once.
const std::vector<std::string> kWindows = {"dashboard", "main"};

// Service "sql" with command "load" gives the key "plugin:sql|load". A command that is listed
// again gets a further grant appended to its key; nothing is replaced. The nullopt marks a grant
// without a scope number.
void allow(shell::PermissionTable& table, const std::string& service, std::initializer_list<const char*> commands) {
  for (const char* command : commands)
    table.allowed["plugin:" + service + "|" + command].push_back(shell::Grant{kWindows, {}, std::nullopt});
}

// Like allow, but for one command and with a number that points into command_scopes. The patterns
// behind the number are not set here but at the end of permission_table.
void allow_scoped(shell::PermissionTable& table, const std::string& service, const char* command, int scope) {
  table.allowed["plugin:" + service + "|" + command].push_back(shell::Grant{kWindows, {}, scope});
}

// The one program the pages may run: the reference search tool, with fixed argument
// lists. {"accepts": "text"} is any one argument, {"accepts": "digits"} a decimal number.
shell::json grepai_entry() {
  using shell::json;
  // json::array is spelled out for the argument lists because a brace list made only of pairs that
  // start with a string is read as an object. That rule is what turns {{"accepts", "text"}} into
  // an object with one key.
  return json{
      {"name", "exec-sh"},
      {"cmd", "grepai"},
      {"sidecar", false},
      {"args",
       json::array({json::array({"version"}), json::array({"init"}), json::array({"watch"}),
                    json::array({"workspace", "status"}),
                    json::array({"search", {{"accepts", "text"}}, "--limit", {{"accepts", "digits"}}, "--json"})})}};
}

}  // namespace

shell::PermissionTable permission_table() {
  shell::PermissionTable t;
  allow(t, "app", {"bundle_type", "identifier", "name", "version", "shell_version"});
  allow(t, "autostart", {"disable", "enable", "is_enabled"});
  allow(t, "event", {"emit", "emit_to", "listen", "unlisten"});
  allow(t, "global-shortcut", {"is_registered", "register", "unregister"});
  // The http commands take the numbers 3 to 6, one each, and the loop further down fills exactly
  // that range. Another scoped command needs an unused number and its own entry there.
  allow_scoped(t, "http", "fetch", 3);
  allow_scoped(t, "http", "fetch_cancel", 4);
  allow_scoped(t, "http", "fetch_read_body", 5);
  allow_scoped(t, "http", "fetch_send", 6);
  allow(t, "image", {"from_bytes", "from_path", "new", "rgba", "size"});
  // The keychain commands carry two identical grants.
  allow(t, "keychain", {"get_item", "remove_item", "save_item"});
  allow(t, "keychain", {"get_item", "remove_item", "save_item"});
  allow(
      t, "macos-permissions",
      {"check_accessibility_permission", "check_camera_permission", "check_full_disk_access_permission",
       "check_input_monitoring_permission", "check_microphone_permission", "check_screen_recording_permission",
       "request_accessibility_permission", "request_camera_permission", "request_full_disk_access_permission",
       "request_input_monitoring_permission", "request_microphone_permission", "request_screen_recording_permission"});
  allow(t, "menu",
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"});
  allow(t, "opener", {"open_url", "reveal_item_in_dir"});
  allow(t, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
  allow(t, "posthog", {"alias", "capture", "get_config", "get_distinct_id", "identify", "reset"});
  allow(t, "resources", {"close"});
  allow_scoped(t, "shell", "execute", 1);
  allow_scoped(t, "shell", "spawn", 2);
  // These two are filed without a scope number, so the program entry stored under 1 and 2 is not
  // tied to them.
  allow(t, "shell", {"kill", "open"});
  allow(t, "sql", {"close", "execute", "load", "select"});
  allow(t, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
         "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
  allow(t, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
  allow(t, "window",
        {"available_monitors",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "inner_position",
         "inner_size",
         "internal_toggle_maximize",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "set_content_protected",
         "start_dragging",
         "theme",
         "title"});

  // Numbers 1 and 2 are the ones given to execute and spawn above. Each gets its own copy of the
  // entry, so a change to grepai_entry reaches both.
  t.command_scopes[1].allow = shell::json::array({grepai_entry()});
  t.command_scopes[2].allow = shell::json::array({grepai_entry()});
  for (int n = 3; n <= 6; ++n)
    t.command_scopes[n].allow = shell::json::array({{{"url", "http://**"}}, {{"url", "https://**"}}});
  // This scope is keyed by service name, so no grant carries a number for it. It lists mailto and
  // tel addresses besides the web ones that the http scopes have.
  t.global_scopes["opener"].allow =
      shell::json::array({{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  // Ending an answer's stream is for the windows that ask questions; a capture overlay
  // has no answer to end.
  t.app_command_windows["chat_stream_cancel"] = kWindows;
  return t;
}

}  // namespace config
