/*
 * Checks the table that maps command names to their runners, then sends a few commands through a
 * headless TestApp. The version reported by the command and by the configuration is compared with
 * package.json, read from the source tree at run time, so a version changed in one place alone
 * fails here.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "config/app_context.h"
#include "shell/main_thread.h"
#include "tests/support/test_app.h"

using pellaro::testing::TestApp;
using shell::json;

namespace {

std::string package_version() {
  std::ifstream in(PELLARO_SOURCE_DIR "/package.json");
  return json::parse(in)["version"].get<std::string>();
}

TEST(CommandTable, HasEachCommandOnceWithItsRunner) {
  std::set<std::string_view> names;
  for (const auto& c : pellaro::command_table()) {
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    // With the next line this ties runs_on to the pointers: a main thread command has main set and
    // task null, a task command the reverse.
    EXPECT_EQ(c.runs_on == pellaro::RunsOn::main_thread, c.main != nullptr) << c.name;
    EXPECT_EQ(c.runs_on == pellaro::RunsOn::task, c.task != nullptr) << c.name;
  }
  // The page's own commands plus the selection page's photograph background.
  for (const char* name : {"exit_app", "chat_stream_response", "remove_reference_file", "capture_overlay_background"})
    EXPECT_TRUE(names.count(name)) << name;
}

TEST(CommandTable, VersionAndUnknownNames) {
  TestApp t(pellaro::testing::headless_hooks());
  auto version = t.call("get_app_version");
  EXPECT_TRUE(version.ok);
  EXPECT_EQ(version.value, package_version());

  // Names are matched exactly, so other letter cases and the empty name are unknown. The call is
  // still answered, with an error that repeats the name as sent.
  for (const char* name : {"Get_App_Version", "GET_APP_VERSION", "no_such_command", ""}) {
    auto r = t.call(name);
    ASSERT_TRUE(r.answered) << name;
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, std::string("command ") + name + " not found");
  }
}

// The application's own exit_app (not a stand-in) ends the main loop with code 0, the
// windows gone.
TEST(CommandTable, ExitAppEndsTheLoopWithCodeZero) {
  TestApp t(pellaro::testing::headless_hooks());
  ASSERT_FALSE(t.app().window_labels().empty());
  // The exit is posted rather than called, so that it runs inside the loop started on the next
  // line.
  shell::MainThread::post([&] { t.app().dispatch("exit_app", json::object(), "main", [](bool, const json&) {}); });
  EXPECT_EQ(shell::MainThread::run_loop(), 0);
  t.app().shut_down();
  EXPECT_TRUE(t.app().window_labels().empty());
}

TEST(CommandTable, VersionAgreesWithThePackageManifest) {
  EXPECT_EQ(config::kVersion, package_version());
  EXPECT_EQ(config::build_app_context().config.version, package_version());
}

}  // namespace
