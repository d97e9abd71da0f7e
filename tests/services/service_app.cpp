/*
 * Builds the app that the service tests run against: two windows, a set of services and a
 * permission table whose grants cover both windows. service_context() gathers the configuration
 * and the grants, and the ServiceApp constructor hands them to ShellApp along with a function that
 * registers the services and the exit_app command. Names must agree across these parts: the
 * database preloaded by the configuration is the one whose migrations the SQL service gets, and a
 * numeric scope in a grant refers to an entry in command_scopes.
 */
#include "tests/services/service_app.h"

#include <initializer_list>

#include "shell/app.h"

namespace services_test {
namespace {

// Adds a grant for both windows and keeps earlier ones for the same command. The scope is the key
// in command_scopes of the argument lists that go with the grant; most commands here have none.
void allow(shell::PermissionTable& table, const std::string& command, std::optional<int> scope = std::nullopt) {
  table.allowed[command].push_back(shell::Grant{{"dashboard", "main"}, {}, scope});
}

shell::WindowOptions page_window(const char* label) {
  shell::WindowOptions w;
  w.label = label;
  w.url = "index.html";
  w.title = label;
  return w;
}

shell::PermissionTable service_permissions() {
  using shell::json;
  shell::PermissionTable t;
  for (const char* command : {"close", "execute", "load", "select"}) allow(t, std::string("plugin:sql|") + command);
  allow(t, "plugin:shell|execute", 1);
  allow(t, "plugin:shell|spawn", 2);
  allow(t, "plugin:shell|kill");
  allow(t, "plugin:shell|open");
  allow(t, "plugin:opener|open_url");
  for (const char* command : {"get_all_windows", "set_content_protected", "start_dragging"})
    allow(t, std::string("plugin:window|") + command);
  for (const char* command : {"check_screen_recording_permission", "request_screen_recording_permission",
                              "check_microphone_permission", "request_accessibility_permission"})
    allow(t, std::string("plugin:macos-permissions|") + command);

  // grepai with its fixed argument lists; {"accepts": ...} stands for one argument.
  const json grepai = {
      {"name", "grepai"},
      {"cmd", "grepai"},
      {"sidecar", false},
      {"args", json::array({{"version"},
                            {"init"},
                            {"watch"},
                            {"workspace", "status"},
                            {"search", {{"accepts", "text"}}, "--limit", {{"accepts", "digits"}}, "--json"}})}};
  // execute was granted with scope 1 and spawn with scope 2, so each needs its own entry, though
  // both get the same list.
  t.command_scopes[1].allow = json::array({grepai});
  t.command_scopes[2].allow = json::array({grepai});
  t.global_scopes["opener"].allow =
      json::array({{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}});
  return t;
}

}  // namespace

// The order counts: messages refers to conversations, which is created first. The trigger sets a
// conversation's updated_at to each new message's timestamp, even an older one: a message stamped
// 500 turns 900 into 500.
std::vector<shell::services::Migration> chat_migrations() {
  return {
      {1, "create_conversations",
       "CREATE TABLE conversations (id TEXT PRIMARY KEY, title TEXT NOT NULL, created_at INTEGER NOT NULL,\n"
       "  updated_at INTEGER NOT NULL);\n"},
      {2, "create_messages",
       "CREATE TABLE messages (id TEXT PRIMARY KEY, conversation_id TEXT NOT NULL, role TEXT NOT NULL,\n"
       "  content TEXT NOT NULL, timestamp INTEGER NOT NULL, attached_files TEXT,\n"
       "  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE);\n"
       "CREATE TRIGGER message_moves_its_conversation AFTER INSERT ON messages FOR EACH ROW BEGIN\n"
       "  UPDATE conversations SET updated_at = NEW.timestamp WHERE id = NEW.conversation_id;\n"
       "END;\n"},
  };
}

shell::AppContext service_context() {
  shell::AppContext context;
  auto& c = context.config;
  c.product_name = "Service Test";
  c.scheme = "servicetest";
  c.opener_program_variable = "PELLARO_OPENER_PROGRAM";
  c.identifier = "org.example.servicetest";
  c.version = "1.0.0";
  c.semver = shell::SemVer::parse(c.version);
  c.windows = {page_window("main"), page_window("dashboard")};
  c.plugins = {{"sql", {{"preload", {kDatabase}}}}};
  context.package = {"Service Test", c.version};
  context.permissions = service_permissions();
  return context;
}

// The verdict is captured by value, so the function keeps its own copy and does not depend on the
// parameter's lifetime.
ServiceApp::ServiceApp(std::chrono::milliseconds opener_verdict)
    : ShellApp(
          [opener_verdict](shell::AppBuilder& builder) {
            builder.service(shell::services::make_sql_service(kDatabase, chat_migrations()));
            builder.service(shell::services::make_opener_service(opener_verdict));
            builder.service(shell::services::make_shell_command_service());
            builder.service(shell::services::make_permissions_service());
            builder.service(shell::services::make_window_service());
            builder.invoke_handler([](shell::App& app, const shell::Invoke& call) {
              // Answering false tells the app that this handler did not take the command.
              if (call.command() != "exit_app") return false;
              app.exit(0);
              call.resolve(nullptr);
              return true;
            });
          },
          service_context()) {}

}  // namespace services_test
