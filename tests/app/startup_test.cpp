/*
 * Checks how the application is put together: the order in which services and states are
 * registered, the order of the setup steps and which of their failures stop the start.
 * RecordingHooks stands in for the real steps, noting each call and throwing from the step named
 * in fail. Tests of the setup itself build TestApp with run_setup off and then call setup_step, so
 * the steps run once and under the test's control.
 */
#include <gtest/gtest.h>

#include "shortcuts/state.h"
#include "tests/support/test_app.h"

using pellaro::SetupHooks;
using pellaro::testing::TestApp;

namespace {

// Setup steps that record their order and can be made to fail.
struct RecordingHooks {
  std::vector<std::string> calls;
  std::string fail;  // name of the step that throws

  // Each step keeps a pointer to this object, so the object must still exist when the hooks run.
  // Several sets made from one object write to the same calls list.
  SetupHooks make() {
    auto step = [this](const char* name) {
      return [this, name](shell::App&) {
        calls.push_back(name);
        // The call is noted before the throw, so a failing step still appears in calls.
        if (fail == name) throw shell::Error(std::string(name) + " broke");
      };
    };
    SetupHooks hooks;
    hooks.setup_main_window = step("main_window");
    hooks.init_panel = step("panel");
    hooks.create_dashboard_window = step("dashboard");
    hooks.init_autostart = step("autostart");
    hooks.init_global_shortcuts = step("shortcuts");
    return hooks;
  }
};

TEST(Startup, RegistrationOrder) {
  shell::AppBuilder builder;
  pellaro::assemble(builder, RecordingHooks{}.make());
  std::vector<std::string> expected = {
      "service:sql",
      "state:pellaro::AudioState",
      "state:pellaro::CaptureState",
      "state:pellaro::SttStreamingState",
      "state:pellaro::RegisteredShortcuts",
      "state:pellaro::MoveWindowState",
      "service:opener",
      "service:http",
      "service:keychain",
      "service:shell",
      "service:machine-uid",
      "service:nspanel",
      "invoke_handler",
      "setup",
      "service:macos-permissions",
  };
  auto order = builder.registration_order();
  // Guards the range below, which takes the first fifteen entries. Registrations after those are
  // allowed and not checked.
  ASSERT_GE(order.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + expected.size()), expected);
}

// The block runs in a child process, so its exit with code 1 does not end the test program. The
// message is matched against the child's stderr.
TEST(Startup, SecondStateOfOneTypeStopsTheProgram) {
  EXPECT_EXIT(
      {
        shell::AppBuilder builder;
        builder.manage(std::make_shared<pellaro::MoveWindowState>());
        builder.manage(std::make_shared<pellaro::MoveWindowState>());
      },
      ::testing::ExitedWithCode(1), "state for type 'pellaro::MoveWindowState' is already being managed");
}

// A failure of main_window, panel or shortcuts stops the start, one of dashboard or autostart is
// logged and passed over. With fail "dashboard" all five steps are still called; with "panel" the
// list ends after two.
TEST(Startup, SetupStepOrderAndFailures) {
  struct Case {
    std::string fail;
    bool stops;
    std::vector<std::string> calls;
    std::string line;  // expected stderr line ("" = none besides the last one)
  };
  const Case cases[] = {
      {"", false, {"main_window", "panel", "dashboard", "autostart", "shortcuts"}, ""},
      {"main_window", true, {"main_window"}, "Failed to setup main window: main_window broke"},
      {"panel", true, {"main_window", "panel"}, ""},
      {"dashboard",
       false,
       {"main_window", "panel", "dashboard", "autostart", "shortcuts"},
       "Failed to pre-create dashboard window on startup: dashboard broke"},
      {"autostart",
       false,
       {"main_window", "panel", "dashboard", "autostart", "shortcuts"},
       "Failed to initialize autostart plugin: autostart broke"},
      {"shortcuts",
       true,
       {"main_window", "panel", "dashboard", "autostart", "shortcuts"},
       "Failed to initialize global shortcut plugin: shortcuts broke"},
  };
  for (const auto& c : cases) {
    RecordingHooks recording;
    recording.fail = c.fail;
    TestApp t(recording.make(), /*run_setup=*/false);
    bool stopped = false;
    try {
      pellaro::setup_step(t.app(), recording.make());
    } catch (const shell::Error&) {
      stopped = true;
    }
    SCOPED_TRACE(c.fail);
    EXPECT_EQ(stopped, c.stops);
    EXPECT_EQ(recording.calls, c.calls);
    auto lines = t.stderr_lines();
    if (!c.line.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
    }
    // This line marks a setup that got through, so it must be there exactly when nothing stopped
    // the start, also after a failure that was passed over.
    bool ready = std::find(lines.begin(), lines.end(),
                           "Global shortcuts state initialized, waiting for frontend config") != lines.end();
    EXPECT_EQ(ready, !c.stops);
  }
}

TEST(Startup, ExistingDashboardIsNotCreatedAgainAndPoisonedLockIsTakenOver) {
  RecordingHooks recording;
  TestApp t(recording.make(), /*run_setup=*/false);
  shell::WindowOptions dashboard;
  dashboard.label = "dashboard";
  // The step is skipped because a window labelled "dashboard" already exists, so the label alone
  // decides.
  t.app().create_window(dashboard);
  // Simulates a lock whose holder failed. Setup must take it over and go on, with a line in the
  // log, instead of failing.
  t.app().state<pellaro::RegisteredShortcuts>().shortcuts.poison();
  pellaro::setup_step(t.app(), recording.make());
  EXPECT_EQ(std::count(recording.calls.begin(), recording.calls.end(), "dashboard"), 0);
  auto lines = t.stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Mutex poisoned in setup, recovering..."), lines.end());
}

// The recorded steps create no window, so this one cannot come from setup_main_window; its options
// are those of the application's own window table.
TEST(Startup, MainWindowComesFromTheWindowTable) {
  RecordingHooks recording;
  TestApp t(recording.make());
  auto main = t.window("main");
  ASSERT_TRUE(main);
  const auto& o = main->options();
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.title, "Pellaro - AI Assistant");
  EXPECT_EQ(o.inner_size.width, 600);
  EXPECT_EQ(o.inner_size.height, 54);
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  EXPECT_FALSE(o.shadow);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.visible_on_all_workspaces);
  EXPECT_FALSE(o.focus);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.always_on_top);
  EXPECT_EQ(t.app().window_labels(), std::vector<std::string>{"main"});
  EXPECT_EQ(t.app().state<pellaro::RegisteredShortcuts>().shortcuts.lock()->size(), 0u);
}

}  // namespace
