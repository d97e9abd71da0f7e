// The overlay bar's placement, moves and height, the panel step, and the dashboard's states.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_context.h"
#include "platform/panel/fake/fake_panel.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "tests/support/test_app.h"
#include "window/dashboard.h"
#include "window/main_window.h"
#include "window/overlay_panel.h"

namespace {

using pellaro::testing::TestApp;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// --- placement --------------------------------------------------------------------------

struct PlacementCase {
  const char* name;
  std::vector<Monitor> monitors;
  // Index into monitors; nullopt means that no monitor is marked as primary.
  std::optional<size_t> primary;
  // The scale given to the backend, apart from the one each monitor carries.
  double scale;
  PhysicalPosition expected;
};

TEST(SetupMainWindow, CentresOnTheChosenMonitorFiftyFourFromItsTop) {
  // x is the monitor's left edge plus half the width left over, cut to a whole number; y is its
  // top edge plus 54, which the scale does not multiply. The bar is 600 wide at scale 1, so on the
  // right-hand monitor x = 1920 + (2560 - 600) / 2 = 2900 and y = 100 + 54 = 154. On the 1367 wide
  // one, 767 / 2 gives 383. A bar wider than its monitor gets a negative offset: (500 - 600) / 2 =
  // -50.
  const PlacementCase cases[] = {
      {"retina: 1200 physical wide on 3024", {{"m", {0, 0}, {3024, 1964}, 2.0}}, 0, 2.0, {912, 54}},
      {"odd difference truncates", {{"m", {0, 0}, {1367, 768}, 1.0}}, 0, 1.0, {383, 54}},
      {"primary away from the origin",
       {{"left", {0, 0}, {1920, 1080}, 1.0}, {"right", {1920, 100}, {2560, 1440}, 1.0}},
       1,
       1.0,
       {2900, 154}},
      {"wider than the monitor", {{"m", {0, 0}, {500, 400}, 1.0}}, 0, 1.0, {-50, 54}},
      {"no primary: the first monitor",
       {{"a", {100, 20}, {1000, 800}, 1.0}, {"b", {1100, 0}, {1920, 1080}, 1.0}},
       std::nullopt,
       1.0,
       {300, 74}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the setup run no window exists yet, so scale and monitors can be set before the bar
    // is created.
    TestApp t({}, false);
    t.backend().set_scale(c.scale);
    t.backend().set_monitors(c.monitors, c.primary);
    t.app().create_window(config::main_window_options());
    pellaro::setup_main_window(t.app());
    EXPECT_EQ(t.window("main")->outer_position(), c.expected);
  }
}

TEST(SetupMainWindow, FallsBackThroughTheWindowChoiceAndFailsWithoutWindows) {
  TestApp t({}, false);
  // No window has been created at this point, so there is nothing to fall back to.
  EXPECT_THAT([&] { pellaro::setup_main_window(t.app()); },
              ::testing::ThrowsMessage<shell::Error>(::testing::StrEq("No window found")));

  // "zzz" is created first, so choosing "pellaro" below shows that the label counts for more than
  // the order of creation.
  shell::WindowOptions other;
  other.label = "zzz";
  other.inner_size = {200, 100};
  t.app().create_window(other);
  auto pellaro_options = other;
  pellaro_options.label = "pellaro";
  pellaro_options.inner_size = {400, 100};
  t.app().create_window(pellaro_options);
  pellaro::setup_main_window(t.app());
  // Centred by its own width, on a monitor 1920 wide: (1920 - 400) / 2 = 760.
  EXPECT_EQ(t.window("pellaro")->outer_position(), (PhysicalPosition{760, 54}));
  EXPECT_EQ(t.window("zzz")->outer_position(), (PhysicalPosition{0, 0}));

  // Without any monitor the window keeps the position it has.
  t.backend().set_monitors({}, std::nullopt);
  // A spot far from the centred one, so that an unwanted move would show.
  t.window("pellaro")->set_position({7, 8});
  pellaro::setup_main_window(t.app());
  EXPECT_EQ(t.window("pellaro")->outer_position(), (PhysicalPosition{7, 8}));
}

// --- move_window and set_window_height ---------------------------------------------------

TEST(MoveWindow, MovesByTheStepAndRejectsOtherDirections) {
  struct Case {
    shell::json args;
    bool ok;
    PhysicalPosition expected;
    std::string error;
  };
  // A negative step moves the opposite way, and nothing holds the bar on the screen: 100 - 500 =
  // -400. Directions are matched by exact case, so "UP" is refused and the position stays as it
  // was.
  const Case cases[] = {
      {{{"direction", "right"}, {"step", 12}}, true, {112, 100}, ""},
      {{{"direction", "down"}, {"step", 12}}, true, {100, 112}, ""},
      {{{"direction", "left"}, {"step", 12}}, true, {88, 100}, ""},
      {{{"direction", "up"}, {"step", 12}}, true, {100, 88}, ""},
      {{{"direction", "up"}, {"step", -12}}, true, {100, 112}, ""},
      {{{"direction", "left"}, {"step", 0}}, true, {100, 100}, ""},
      {{{"direction", "left"}, {"step", 500}}, true, {-400, 100}, ""},
      {{{"direction", "UP"}, {"step", 12}}, false, {100, 100}, "Invalid direction: UP"},
      {{{"direction", "sideways"}, {"step", 1}}, false, {100, 100}, "Invalid direction: sideways"},
  };
  TestApp t;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // Back to the same start for each case, or the steps would add up.
    t.window("main")->set_position({100, 100});
    // The dashboard's page sends the command, yet it is the bar that moves.
    auto reply = t.call("move_window", c.args, "dashboard");
    EXPECT_EQ(reply.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_EQ(t.window("main")->outer_position(), c.expected);
  }
  // The last case was refused, so the bar still stands at (100, 100); a step that is not a whole
  // number must fail before anything moves.
  auto fractional = t.call("move_window", {{"direction", "up"}, {"step", 1.5}});
  EXPECT_FALSE(fractional.ok);
  EXPECT_EQ(t.window("main")->outer_position(), (PhysicalPosition{100, 100}));
}

// Calls the function directly, so the error arrives as an exception and not as a reply.
TEST(MoveWindow, FailsWithoutTheBar) {
  TestApp t({}, false);
  EXPECT_THAT([&] { pellaro::move_window(t.app(), "up", 12); },
              ::testing::ThrowsMessage<shell::Error>(::testing::StrEq("Main window not found")));
}

// The window that sends the command is the one resized, whatever the arguments say, and its width
// becomes the bar's 600 even for the dashboard.
TEST(SetWindowHeight, ResizesTheCallingWindowToTheBarWidth) {
  TestApp t;
  auto before_main = t.window("main")->inner_size();

  // The extra "window" argument names the bar but is ignored: the dashboard changes and the bar
  // keeps its size.
  ASSERT_TRUE(t.call("set_window_height", {{"height", 300}, {"window", "main"}}, "dashboard").ok);
  EXPECT_EQ(t.window("dashboard")->inner_size(), (PhysicalSize{600, 300}));
  EXPECT_EQ(t.window("main")->inner_size(), before_main);

  ASSERT_TRUE(t.call("set_window_height", {{"height", 54}}, "main").ok);
  EXPECT_EQ(t.window("main")->inner_size(), (PhysicalSize{600, 54}));
  // Large heights are not capped, while a negative one is refused.
  ASSERT_TRUE(t.call("set_window_height", {{"height", 5000}}, "main").ok);
  EXPECT_EQ(t.window("main")->inner_size(), (PhysicalSize{600, 5000}));
  EXPECT_FALSE(t.call("set_window_height", {{"height", -1}}, "main").ok);
}

// --- the panel step -----------------------------------------------------------------------

TEST(PanelInit, MakesTheBarAPanelAndPrintsTheFocusLines) {
  // The test never calls the panel step itself: what it checks is the result of the start-up run.
  TestApp t;
  auto main = t.window("main");
  EXPECT_TRUE(main->is_always_on_top());
  EXPECT_TRUE(main->skip_taskbar());

  ::testing::internal::CaptureStdout();
  // Each change of focus prints one line, in order. The capture begins after start-up, so the
  // exact comparison sees these three changes alone.
  main->set_focused(true);
  main->set_focused(false);
  main->set_focused(true);
  auto out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "[info]: \"Pellaro\" panel becomes key window!\n"
            "[info]: panel resigned from key window!\n"
            "[info]: \"Pellaro\" panel becomes key window!\n");

  ::testing::internal::CaptureStdout();
  // An event name the listener does not know prints nothing.
  pellaro::panel_listener(t.app(), "window_will_close");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(PanelInit, StopsWhenTheBarIsMissingOrTheConversionFails) {
  // The test keeps its own share of the fake, so it can read the recorded conversions after the
  // platform record has moved into the app.
  auto fake = std::make_shared<platform::panel::FakePanelLayer>();
  auto platform = pellaro::testing::headless_platform();
  platform.panel = fake;
  TestApp t({}, false, std::move(platform));
  // The missing bar is noticed before the panel layer is asked for anything, hence the empty list.
  EXPECT_THROW(pellaro::init_overlay_panel(t.app()), shell::Error);
  EXPECT_TRUE(fake->converted.empty());

  t.app().create_window(config::main_window_options());
  pellaro::init_overlay_panel(t.app());
  ASSERT_EQ(fake->converted.size(), 1u);
  EXPECT_EQ(fake->converted[0].label, "main");
  // The bar stays above other windows, on every desktop and out of the taskbar and pager, and must
  // not take the focus when it appears.
  const auto& hints = fake->converted[0].hints;
  EXPECT_TRUE(hints.keep_above && hints.sticky && hints.skip_taskbar && hints.skip_pager && hints.utility_type);
  EXPECT_FALSE(hints.focus_on_map);

  // The layer's message reaches the caller unchanged, with no prefix.
  fake->fail_with = "no panel here";
  EXPECT_THAT([&] { pellaro::init_overlay_panel(t.app()); },
              ::testing::ThrowsMessage<shell::Error>(::testing::StrEq("no panel here")));
}

// --- dashboard ----------------------------------------------------------------------------

// A headless window whose operations can be made to fail one by one.
class FaultyWindow : public shell::HeadlessWindow {
 public:
  using HeadlessWindow::HeadlessWindow;
  // In these overrides the check comes first and throws before the base operation runs, so a
  // failed step leaves the window's state as it was.
  void show() override { fail_if("show"), HeadlessWindow::show(); }
  void hide() override { fail_if("hide"), HeadlessWindow::hide(); }
  void set_focus() override { fail_if("focus"), HeadlessWindow::set_focus(); }
  bool is_visible() const override { return fail_if("visible"), HeadlessWindow::is_visible(); }
  // Name of the one operation that fails; empty matches none of them.
  std::string failing;

 private:
  // The text becomes, for instance, "show broke", which the tables below expect at the end of the
  // full error.
  int fail_if(const char* op) const {
    if (failing == op) throw shell::Error(std::string(op) + " broke");
    return 0;
  }
};

// Makes FaultyWindows, or refuses to make any while fail_create is set.
class FaultyBackend : public shell::HeadlessBackend {
 public:
  std::shared_ptr<shell::Window> create_window(const shell::WindowOptions& options) override {
    if (fail_create) throw shell::Error(*fail_create);
    auto w = std::make_shared<FaultyWindow>(options, 1.0, primary_monitor());
    w->set_focused(false);  // the focus arrives from the window manager, not at creation
    // Set before the window is handed out, so even the first operation after its creation can
    // fail.
    w->failing = new_window_failing;
    last = w;
    return w;
  }
  std::optional<std::string> fail_create;
  std::string new_window_failing;
  std::shared_ptr<FaultyWindow> last;
};

// A bare App on the faulty backend, without builder, services or setup run, so that a test
// controls each dashboard step. The backend pointer is taken before ownership moves to the app and
// stays valid as long as the app does.
struct DashboardFixture {
  DashboardFixture() {
    auto b = std::make_unique<FaultyBackend>();
    backend = b.get();
    app = std::make_unique<shell::App>(config::build_app_context(), std::move(b),
                                       std::make_shared<shell::StateRegistry>(),
                                       std::vector<std::shared_ptr<shell::Service>>{}, nullptr);
    // attach() takes the app, so it can only follow the construction.
    app->backend().attach(*app);
  }
  /// "absent", "shown", "hidden" or "minimized".
  void put_in(const std::string& state) {
    // window stays null here, which later tells the test that there was no earlier window to
    // compare with.
    if (state == "absent") return;
    window = std::dynamic_pointer_cast<FaultyWindow>(pellaro::create_dashboard_window(*app));
    if (state == "hidden") window->hide();
    if (state == "minimized") window->minimize();
    // The "shown" start therefore has the focus too, while the hidden and minimized starts are
    // explicitly without it.
    window->set_focused(state == "shown");
  }
  // Asks the app and not the fixture's pointer, so it also sees windows made by the code under
  // test. Hidden is tested before minimized, and focus is reported only for a window that is
  // neither. is_visible() throws while "visible" is set to fail.
  std::string state() const {
    auto w = std::dynamic_pointer_cast<FaultyWindow>(app->get_window("dashboard"));
    if (!w) return "absent";
    if (!w->is_visible()) return "hidden";
    if (w->is_minimized()) return "minimized";
    return w->is_focused() ? "shown+focused" : "shown";
  }
  FaultyBackend* backend = nullptr;
  std::unique_ptr<shell::App> app;
  std::shared_ptr<FaultyWindow> window;
};

TEST(Dashboard, EachStateAndEachFailingStep) {
  struct Case {
    const char* start;
    const char* operation;  // "open" or "toggle"
    const char* failing;    // "", "create", or a window operation
    const char* error;      // "" for success
    const char* end;
  };
  // Errors say "new dashboard window" only when the same call created it. A new window is created
  // visible, so when its show() fails it still ends as "shown", and the missing focus proves that
  // the focus step was not reached. Nothing is rolled back: a hidden window whose focus fails
  // after the show stays "shown". A minimized one is brought back by toggle, not hidden.
  const Case cases[] = {
      {"absent", "open", "", "", "shown+focused"},
      {"absent", "toggle", "", "", "shown+focused"},
      {"absent", "open", "create", "Failed to create dashboard window: create broke", "absent"},
      {"absent", "open", "show", "Failed to show new dashboard window: show broke", "shown"},
      {"absent", "open", "focus", "Failed to focus new dashboard window: focus broke", "shown"},
      {"shown", "open", "", "", "shown+focused"},
      {"shown", "toggle", "", "", "hidden"},
      {"shown", "toggle", "hide", "Failed to hide dashboard window: hide broke", "shown+focused"},
      {"shown", "toggle", "visible", "Failed to check dashboard visibility: visible broke", "shown+focused"},
      {"hidden", "open", "", "", "shown+focused"},
      {"hidden", "toggle", "", "", "shown+focused"},
      {"hidden", "open", "show", "Failed to show dashboard window: show broke", "hidden"},
      {"hidden", "toggle", "show", "Failed to show dashboard window: show broke", "hidden"},
      {"hidden", "toggle", "focus", "Failed to focus dashboard window: focus broke", "shown"},
      {"minimized", "toggle", "", "", "shown+focused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + c.operation + " failing " + c.failing);
    DashboardFixture f;
    f.put_in(c.start);
    std::string failing = c.failing;
    // The fault goes where the operation will meet it: on the backend for creation, on the
    // existing window if there is one, otherwise on the window about to be created.
    if (failing == "create")
      f.backend->fail_create = "create broke";
    else if (f.window)
      f.window->failing = failing;
    else
      f.backend->new_window_failing = failing;

    // Stays empty when nothing is thrown, which matches the "" of the success cases.
    std::string error;
    try {
      if (std::string(c.operation) == "open")
        pellaro::show_dashboard_window(*f.app);
      else
        pellaro::toggle_dashboard(*f.app);
    } catch (const shell::Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    // The fault must be lifted first, because state() itself calls is_visible().
    if (auto w = std::dynamic_pointer_cast<FaultyWindow>(f.app->get_window("dashboard"))) w->failing.clear();
    EXPECT_EQ(f.state(), c.end);
    if (f.window) {
      EXPECT_EQ(f.app->get_window("dashboard"), f.window) << "the same window, never a new one";
    }
  }
}

// Closing only hides the dashboard, so the next toggle brings back the same window with its page.
TEST(Dashboard, CloseHidesAndKeepsTheWindow) {
  DashboardFixture f;
  f.put_in("shown");
  auto page = f.app->get_window("dashboard");
  f.window->close();
  EXPECT_EQ(f.state(), "hidden");
  EXPECT_FALSE(f.window->destroyed());
  pellaro::toggle_dashboard(*f.app);
  EXPECT_EQ(f.state(), "shown+focused");
  EXPECT_EQ(f.app->get_window("dashboard"), page);

  std::vector<std::string> lines;
  // The lambda refers to the local list, so the tap is removed again before the test ends.
  shell::set_stderr_tap([&](const std::string& line) { lines.push_back(line); });
  f.window->failing = "hide";
  // Closing has no caller to report to: the failed hide is only logged, and the window must
  // survive it.
  f.window->close();
  shell::set_stderr_tap(nullptr);
  EXPECT_THAT(lines, ::testing::Contains("Failed to hide dashboard window on close: hide broke"));
  EXPECT_FALSE(f.window->destroyed());
}

TEST(Dashboard, CreatedWithItsPageAndSizes) {
  DashboardFixture f;
  auto w = std::dynamic_pointer_cast<FaultyWindow>(pellaro::create_dashboard_window(*f.app));
  const auto& o = w->options();
  EXPECT_EQ(o.url, "/conversations");
  EXPECT_EQ(o.title, "Pellaro - Dashboard");
  EXPECT_EQ(o.inner_size.width, 1200);
  EXPECT_EQ(o.inner_size.height, 800);
  ASSERT_TRUE(o.min_inner_size);
  EXPECT_EQ(o.min_inner_size->width, 800);
  EXPECT_EQ(o.min_inner_size->height, 600);
  EXPECT_TRUE(o.center && o.decorations && o.visible);
  EXPECT_FALSE(o.content_protected);
  EXPECT_TRUE(w->page_loading()) << "made on demand, it loads at once";
  // A second creation throws instead of returning the window that exists.
  EXPECT_THROW(pellaro::create_dashboard_window(*f.app), shell::Error) << "callers check for an existing one";
}

// At start-up the dashboard window appears at once, but its page holds back until the bar has
// shown its first screen or the user opens the dashboard.
TEST(Dashboard, AtStartItsPageWaitsForTheBarsFirstScreenUnlessOpenedFirst) {
  struct Case {
    const char* before_bar_loads;  // "", "open", "toggle" (it is shown: hides), "hide+toggle"
    bool loading_before;           // the dashboard's page, before the bar has shown its first screen
    const char* state;
  };
  // The dashboard is created visible, so a plain "toggle" hides it and starts no load. In
  // "hide+toggle" the toggle finds it hidden, opens it and so loads the page at once.
  const Case cases[] = {
      {"", false, "shown"},
      {"open", true, "shown+focused"},
      {"toggle", false, "hidden"},
      {"hide+toggle", true, "shown+focused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before_bar_loads);
    DashboardFixture f;
    // The bar has to exist before the dashboard is pre-created, since without one there is no
    // waiting, as the end of this test shows.
    shell::WindowOptions bar;
    bar.label = "main";
    auto main = std::dynamic_pointer_cast<FaultyWindow>(f.app->create_window(bar));
    auto w = std::dynamic_pointer_cast<FaultyWindow>(pellaro::precreate_dashboard_window(*f.app));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->options().center && w->is_visible()) << "created shown, beside the bar";
    EXPECT_FALSE(w->page_loading());
    std::string op = c.before_bar_loads;
    if (op == "open") pellaro::show_dashboard_window(*f.app);
    if (op == "toggle") pellaro::toggle_dashboard(*f.app);
    if (op == "hide+toggle") w->hide(), pellaro::toggle_dashboard(*f.app);
    EXPECT_EQ(w->page_loading(), c.loading_before);
    EXPECT_EQ(f.state(), c.state);
    // Two signals are told apart: the finished page load changes nothing, and only the
    // first-screen call releases the dashboard's page, even when its window is hidden.
    main->finish_page_load();
    EXPECT_EQ(w->page_loading(), c.loading_before) << "the bar's load event comes before its first screen";
    pellaro::bar_first_screen_shown(*f.app);
    EXPECT_TRUE(w->page_loading()) << "the bar has shown its first screen";
    EXPECT_EQ(f.app->get_window("dashboard"), w);
  }
  // Without a bar nothing is waited for.
  DashboardFixture f;
  auto w = std::dynamic_pointer_cast<FaultyWindow>(pellaro::precreate_dashboard_window(*f.app));
  EXPECT_TRUE(w->page_loading());
}

TEST(Dashboard, AtStartItLoadsAnywayWhenTheBarNeverShowsAScreen) {
  DashboardFixture f;
  shell::WindowOptions bar;
  bar.label = "main";
  auto main = std::dynamic_pointer_cast<FaultyWindow>(f.app->create_window(bar));
  // A 20 ms limit on the wait keeps the test short; the bar never reports a screen here.
  auto w = std::dynamic_pointer_cast<FaultyWindow>(
      pellaro::precreate_dashboard_window(*f.app, std::chrono::milliseconds(20)));
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->page_loading());
  // Waits by pumping, so that work queued for the main thread can run meanwhile.
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return w->page_loading(); }))
      << "a bar that never shows a screen must not leave the dashboard blank";
  pellaro::bar_first_screen_shown(*f.app);  // late: nothing more happens
  EXPECT_TRUE(w->page_loading());
}

TEST(SetupStep, PlacesTheBarAndCreatesTheDashboardOrGoesOnWithout) {
  {
    // Each app lives in its own block, because HOME and the stderr tap are process-wide and the
    // first must be gone before the second takes them over.
    TestApp t;
    // Start-up has centred the 600 wide bar: (1920 - 600) / 2 = 660.
    EXPECT_EQ(t.window("main")->outer_position(), (PhysicalPosition{660, 54}));
    ASSERT_TRUE(t.window("dashboard"));
    EXPECT_TRUE(t.window("dashboard")->is_visible());
    EXPECT_FALSE(t.window("dashboard")->page_loading()) << "start-up's dashboard follows the bar's first screen";
    t.window("main")->finish_page_load();
    // The command succeeds from any of the two pages, but it counts only when the bar sends it;
    // call() uses "main" as the sender by default.
    EXPECT_TRUE(t.call("first_screen_shown", shell::json::object(), "dashboard").ok);
    EXPECT_FALSE(t.window("dashboard")->page_loading()) << "only the bar's first screen counts";
    EXPECT_TRUE(t.call("first_screen_shown").ok);
    EXPECT_TRUE(t.window("dashboard")->page_loading());
    // The dashboard has been visible since start-up, so the first toggle hides it.
    EXPECT_TRUE(t.call("toggle_dashboard").ok);
    EXPECT_FALSE(t.window("dashboard")->is_visible());
  }
  {
    // Setup is run by hand below, so that the creation failure can be put in place first.
    TestApp t({}, false);
    t.app().create_window(config::main_window_options());
    t.backend().fail_creation("dashboard", "no display");
    // Must not throw: a dashboard that cannot be made is logged and start-up goes on.
    pellaro::setup_step(t.app(), pellaro::SetupHooks::defaults());
    EXPECT_THAT(t.stderr_lines(), ::testing::Contains("Failed to pre-create dashboard window on startup: no display"));
    EXPECT_FALSE(t.app().get_window("dashboard"));
    // Opening it later tries the creation again and, as that still fails, hands the error to the
    // page.
    EXPECT_EQ(t.call("open_dashboard").value, "Failed to create dashboard window: no display");
  }
}

}  // namespace
