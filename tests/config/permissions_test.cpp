// The application's permission table: its shape, its checks and what the assembled
// application answers to calls it refuses.
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "tests/support/test_app.h"

using pellaro::testing::TestApp;
using shell::json;

namespace {

// The totals fit together: 126 commands with one grant and 3 with two make 132. Adding or removing
// a command or grant means changing these numbers on purpose.
TEST(Permissions, TableShape) {
  auto table = config::permission_table();
  size_t grants = 0;
  for (const auto& [command, list] : table.allowed) {
    grants += list.size();
    // The window list is compared as a vector, so its order counts too.
    for (const auto& g : list) EXPECT_EQ(g.windows, (std::vector<std::string>{"dashboard", "main"})) << command;
  }
  EXPECT_EQ(table.allowed.size(), 129u);
  EXPECT_EQ(grants, 132u);  // the three keychain commands carry two grants each
  // With no denials in the table, a refusal comes from the lack of a matching grant.
  EXPECT_TRUE(table.denied.empty());
}

// Names must match whole and in case: "SELECT" is not "select", and "mainx" is not covered by
// "main".
TEST(Permissions, ChecksByWindowAndCommand) {
  auto table = config::permission_table();
  struct Case {
    const char* command;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:sql|select", "main", true},
      {"plugin:sql|select", "dashboard", true},
      {"plugin:sql|select", "capture-overlay-0", false},
      {"plugin:shell|stdin_write", "main", false},
      {"plugin:shell|execute", "main", true},
      {"plugin:posthog|capture", "main", true},
      {"plugin:sql|SELECT", "main", false},
      {"plugin:opener|open_url", "mainx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(table.check(c.command, c.window).has_value(), c.allowed) << c.command;
  // A successful check returns the grant's scope and not just a yes; for this command its "allow"
  // list has four entries.
  auto opener = table.check("plugin:opener|open_url", "main");
  ASSERT_TRUE(opener);
  EXPECT_EQ((*opener)["allow"].size(), 4u);
}

// The wording shows which stage answered. The posthog command is granted to main, so it passes the
// permission check and fails later for want of the plugin, while stdin_write has no grant and is
// refused by the check itself.
TEST(Permissions, DispatchRefusesAndReportsMissingServices) {
  TestApp t(pellaro::testing::headless_hooks());
  auto refused = t.call("plugin:sql|select", {{"db", "sqlite:pellaro.db"}}, "capture-overlay-0");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "plugin:sql|select not allowed for window `capture-overlay-0`");

  auto posthog = t.call("plugin:posthog|capture", json::object());
  EXPECT_FALSE(posthog.ok);
  EXPECT_EQ(posthog.value, "plugin posthog not found");

  auto stdin_write = t.call("plugin:shell|stdin_write", json::object());
  EXPECT_FALSE(stdin_write.ok);
  EXPECT_EQ(stdin_write.value, "plugin:shell|stdin_write not allowed for window `main`");

  // Application commands are allowed from every window, overlays included.
  auto version = t.call("get_app_version", json::object(), "capture-overlay-3");
  EXPECT_TRUE(version.ok);
  auto overlay_command = t.call("close_overlay_window", json::object(), "capture-overlay-3");
  // Only an unknown command is ruled out; the call may still fail for another reason, since no
  // overlay was opened here.
  EXPECT_NE(overlay_command.value, "command close_overlay_window not found");

  auto unsupported = t.call("plugin:tray|new", json::object());
  EXPECT_EQ(unsupported.value, "plugin:tray|new is not supported on this platform");
}

}  // namespace
