// Screen capture commands on the headless window backend with a scripted display.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>

#include "capture/monitor_choice.h"
#include "capture/state.h"
#include "platform/display/fake/fake_display.h"
#include "tests/capture/capture_support.h"
#include "tests/support/test_app.h"

using pellaro::testing::TestApp;
using platform::display::DisplayMonitor;
using platform::display::FakeDisplay;
using shell::json;

namespace {

// The monitor sharing the largest area with the rectangle wins. From x 1800 and 400 wide, 120
// columns lie on the first and 280 on the second, so the second is chosen. At 1820 and 200 wide it
// is 100 on each, and the first listed wins. Without any overlap the nearest centre decides: the
// last case has its centre at x 1920, 960 away from both centres, so the order of the list decides
// again.
TEST(MonitorChoice, LargestOverlapThenNearestCentre) {
  std::vector<DisplayMonitor> side_by_side = {{"a", 0, 0, 1920, 1080, true}, {"b", 1920, 0, 1920, 1080, false}};
  std::vector<DisplayMonitor> reversed = {side_by_side[1], side_by_side[0]};
  std::vector<DisplayMonitor> with_left = {{"a", 0, 0, 1920, 1080, true}, {"l", -1280, 0, 1280, 1024, false}};
  struct Case {
    const char* what;
    std::vector<DisplayMonitor> monitors;
    int x, y;
    std::uint64_t w, h;
    std::size_t expected;
  } cases[] = {
      {"larger part on the second", side_by_side, 1800, 100, 400, 300, 1},
      {"larger part on the first", side_by_side, 1700, 100, 300, 300, 0},
      {"exactly half on each: the first", side_by_side, 1820, 100, 200, 300, 0},
      {"exactly half, reversed list: the first listed", reversed, 1820, 100, 200, 300, 0},
      {"off-screen to the right: nearest centre", side_by_side, 6000, 100, 100, 100, 1},
      {"zero rectangle at the origin", reversed, 0, 0, 0, 0, 1},
      {"negative coordinates", with_left, -300, 10, 100, 100, 1},
      {"touching edges do not overlap", side_by_side, 3840, 0, 50, 50, 1},
      {"equal centre distance: the first", side_by_side, 1870, 2000, 100, 0, 0},
  };
  for (const auto& c : cases) {
    auto ref = pellaro::capture::make_reference_rect(c.x, c.y, c.w, c.h);
    EXPECT_EQ(pellaro::capture::choose_monitor(ref, c.monitors), c.expected) << c.what;
  }
  // An empty list has no answer, which is different from index 0.
  EXPECT_EQ(pellaro::capture::choose_monitor({}, {}), std::nullopt);
}

// The width is cut to 2147483647 before it is added, and each sum is cut again, so neither edge
// nor centre wraps to a negative number. Vertically nothing is cut: -5 + 10 is 5, and -5 + 10 / 2
// is 0.
TEST(MonitorChoice, ReferenceRectClampsToThe32BitRange) {
  auto r = pellaro::capture::make_reference_rect(2147483000, -5, 0xFFFFFFFFFFull, 10);
  EXPECT_EQ(r.right, 2147483647);
  EXPECT_EQ(r.centre_x, 2147483647);  // 2147483000 + 2147483647 / 2, clamped
  EXPECT_EQ(r.bottom, 5);
  EXPECT_EQ(r.centre_y, 0);
}

class CaptureCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::make_shared<FakeDisplay>();
    // Two monitors side by side: a red primary one and a smaller blue one.
    display->set_monitors({{"left", 0, 0, 64, 48, true}, {"right", 64, 0, 32, 24, false}});
    display->set_image("left", FakeDisplay::solid(64, 48, 220, 20, 20));
    display->set_image("right", FakeDisplay::solid(32, 24, 20, 20, 220));
    auto platform = pellaro::testing::headless_platform();
    // Returns whatever the member holds at the time of the call, so a test can put a new
    // FakeDisplay in place while the application runs.
    platform.display = [this] { return display; };
    t = std::make_unique<TestApp>(pellaro::testing::headless_hooks(), true, std::move(platform));
    // The layout monitors belong to the window backend and are separate from the display's list.
    // The second one differs on purpose: 64x48 at scale 2 here, a 32x24 picture there. The last
    // argument makes the first one primary.
    t->backend().set_monitors({{"L", {0, 0}, {64, 48}, 1.0}, {"R", {64, 0}, {64, 48}, 2.0}}, 0);
    // The start pauses after each overlay; one millisecond keeps the tests fast. A test that needs
    // to act between two overlays raises it.
    state().overlay_pause = std::chrono::milliseconds(1);
    t->app().listen("capture-closed", [this](const json&) { ++closed_emits; });
  }
  // The application goes first, because its listener and its display function use members of this
  // fixture.
  void TearDown() override { t.reset(); }

  pellaro::CaptureState& state() { return t->app().state<pellaro::CaptureState>(); }
  // Lists overlays by label prefix, in the order window_labels gives them. The tests use it to see
  // which ones are still open.
  std::vector<std::string> overlays() {
    std::vector<std::string> out;
    for (const auto& label : t->app().window_labels())
      if (label.starts_with("capture-overlay-")) out.push_back(label);
    return out;
  }
  // Counts the photographs held for a selection. It takes the lock itself, so call it without
  // holding monitors_mutex.
  std::size_t photographs() {
    std::lock_guard lock(state().monitors_mutex);
    return state().monitors.size();
  }
  // A failed assertion here leaves only this helper; the test is marked as failed but goes on
  // after the call.
  void start() {
    auto r = t->call("start_screen_capture");
    ASSERT_TRUE(r.ok) << r.value.dump();
    ASSERT_EQ(r.value, nullptr);
  }
  // The calling window and the monitor are independent: by default the call comes from overlay 0,
  // whichever monitor is selected.
  pellaro::testing::Reply select(json coords, std::size_t monitor, const std::string& from = "capture-overlay-0") {
    return t->call("capture_selected_area", {{"coords", coords}, {"monitorIndex", monitor}}, from);
  }

  std::shared_ptr<FakeDisplay> display;
  std::unique_ptr<TestApp> t;
  // Counts capture-closed at the application, apart from the events recorded for each window, so
  // it can still be read once "main" is gone.
  std::atomic<int> closed_emits{0};
};

// The window's rectangle picks the monitor. At x 40 and 40 wide it covers 24 columns of the left
// monitor and 16 of the right; at x 50 it is 14 and 26. Sizes and colours differ between the two
// monitors, so both the width and the tint of the picture tell which one was taken.
TEST_F(CaptureCommands, WholeMonitorUnderTheCallingWindow) {
  struct Case {
    const char* what;
    std::optional<shell::PhysicalPosition> position;  // of "main"; nullopt: call from a window that does not exist
    shell::PhysicalSize size;
    bool layout_known;
    std::uint32_t width;  // of the monitor expected
    bool red;
  } cases[] = {
      {"larger part on the left monitor", shell::PhysicalPosition{40, 0}, {40, 10}, true, 64, true},
      {"larger part on the right monitor", shell::PhysicalPosition{50, 0}, {40, 10}, true, 32, false},
      {"off-screen: nearest centre", shell::PhysicalPosition{1000, 1000}, {40, 10}, true, 32, false},
      {"no window and no known monitor: nearest to the origin", std::nullopt, {}, false, 64, true},
      {"no window: the primary layout monitor", std::nullopt, {}, true, 64, true},
  };
  for (const auto& c : cases) {
    if (!c.layout_known) t->backend().set_monitors({}, std::nullopt);
    // No window has this label, so the command has to find its rectangle without one.
    std::string from = "ghost";
    if (c.position) {
      from = "main";
      t->window("main")->set_position(*c.position);
      t->window("main")->set_size(c.size);
    }
    auto r = t->call("capture_to_base64", json::object(), from);
    ASSERT_TRUE(r.ok) << c.what << ": " << r.value.dump();
    auto decoded = capture_test::decode_result(r.value.get<std::string>());
    EXPECT_EQ(decoded.width, static_cast<int>(c.width)) << c.what;
    // Channel 0 is red and channel 2 blue. Comparing the means leaves room for the losses of JPEG.
    EXPECT_EQ(decoded.mean(0) > decoded.mean(2), c.red) << c.what;
  }
  // The fallback rectangle is the primary layout monitor when the window is unknown.
  t->backend().set_monitors({{"R", {64, 0}, {32, 24}, 1.0}}, 0);
  // With R as the primary layout monitor the rectangle starts at x 64, which is the right capture
  // monitor with its 32 columns.
  auto r = t->call("capture_to_base64", json::object(), "ghost");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(capture_test::decode_result(r.value.get<std::string>()).width, 32);
}

// Each failure keeps the display's own message behind a fixed prefix. An empty list is not a
// failure of the display and has a text of its own.
TEST_F(CaptureCommands, WholeMonitorFailures) {
  t->window("main")->set_position({0, 0});
  display->fail_capture("left", "grab refused");
  auto r = t->call("capture_to_base64");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Failed to capture image: grab refused");

  display->set_monitors({});
  EXPECT_EQ(t->call("capture_to_base64").value, "No monitors found");

  display->fail_monitors("server gone");
  EXPECT_EQ(t->call("capture_to_base64").value, "Failed to get monitors: server gone");
  EXPECT_EQ(t->call("start_screen_capture").value, "Failed to get monitors: server gone");
}

// One photograph and one overlay belong to each monitor, joined by the monitor's index: the
// photograph under key 1 is the 32 pixel wide one of "right". The photographs are kept until the
// selection ends.
TEST_F(CaptureCommands, StartPhotographsAndOpensOneOverlayPerMonitor) {
  start();
  EXPECT_EQ(display->captured(), (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(overlays(), (std::vector<std::string>{"capture-overlay-0", "capture-overlay-1"}));
  EXPECT_TRUE(state().capturing.load());
  {
    // The braces release the lock before the windows are checked.
    std::lock_guard lock(state().monitors_mutex);
    ASSERT_EQ(state().monitors.size(), 2u);
    EXPECT_EQ(state().monitors.at(1).image->width, 32u);
  }
  auto second = t->window("capture-overlay-1");
  ASSERT_TRUE(second);
  const auto& o = second->options();
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.title, "Screen Capture");
  // Layout monitor 1 has scale 2: 64x48 physical pixels are 32x24 logical ones.
  EXPECT_EQ(o.inner_size.width, 32);
  EXPECT_EQ(o.inner_size.height, 24);
  EXPECT_EQ(o.position, (shell::PhysicalPosition{64, 0}));
  EXPECT_FALSE(o.resizable || o.minimizable || o.maximizable || o.closable || o.decorations || o.visible);
  EXPECT_TRUE(o.transparent && o.always_on_top && o.focus && o.accept_first_mouse);

  auto first = t->window("capture-overlay-0");
  // The options asked for hidden windows, so the start must have shown them itself after creating
  // them.
  EXPECT_TRUE(first->is_visible() && second->is_visible());
  EXPECT_TRUE(first->is_always_on_top() && second->is_always_on_top());
  EXPECT_TRUE(first->is_focused()) << "the primary monitor's overlay takes the focus";
  EXPECT_FALSE(second->is_focused());
  EXPECT_EQ(closed_emits, 0);
}

// Coordinates may come as an object or as an array of four numbers. From 50, 40 the picture has 64
// - 50 = 14 columns and 48 - 40 = 8 rows left, whatever larger size was asked for. A start beyond
// the right edge still gives one column.
TEST_F(CaptureCommands, SelectionIsCroppedBroadcastAndClosesEverything) {
  struct Case {
    json coords;
    int width, height;
  } cases[] = {
      {{{"x", 10}, {"y", 5}, {"width", 20}, {"height", 10}}, 20, 10},
      {json::array({50, 40, 30, 30}), 14, 8},    // cut at the right and bottom edges
      {json::array({5000, 0, 300, 20}), 1, 20},  // starts beyond the right edge: a strip
  };
  for (const auto& c : cases) {
    start();
    auto r = select(c.coords, 0);
    ASSERT_TRUE(r.ok) << r.value.dump();
    auto decoded = capture_test::decode_result(r.value.get<std::string>());
    EXPECT_EQ(decoded.width, c.width) << c.coords.dump();
    EXPECT_EQ(decoded.height, c.height) << c.coords.dump();
    EXPECT_GT(decoded.mean(0), 150);

    auto events = t->window("main")->events("captured-selection");
    ASSERT_FALSE(events.empty());
    // The event and the reply carry the same picture, but the event is unpacked first, as it holds
    // raw JSON text.
    EXPECT_EQ(shell::from_raw_json(events.back().value), r.value);
    // Written as JSON text where it was encoded: the main thread only copies it to the pages.
    EXPECT_TRUE(shell::is_raw_json(events.back().value));
    EXPECT_TRUE(overlays().empty());
    EXPECT_EQ(photographs(), 0u);
    EXPECT_FALSE(state().capturing.load());
  }
  // A finished selection is announced by captured-selection alone; capture-closed is for one that
  // ended without a picture.
  EXPECT_TRUE(t->window("main")->events("capture-closed").empty());
  EXPECT_EQ(closed_emits, 0);

  // The photograph of monitor 1 went with the selection on monitor 0, so a late selection finds
  // nothing.
  auto r = select(json::array({0, 0, 10, 10}), 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "No captured image found for monitor 1");
}

// The photograph is used up even though the dimensions are refused, so the same monitor cannot be
// tried again, while the other one can.
TEST_F(CaptureCommands, ZeroSizeSelectionDiscardsThatPhotograph) {
  start();
  auto r = select({{"x", 1}, {"y", 1}, {"width", 0}, {"height", 10}}, 0);
  EXPECT_EQ(r.value, "Invalid selection dimensions");
  // The flag is already cleared although two overlays are still open, so it must not be read as a
  // sign that none are up.
  EXPECT_FALSE(state().capturing.load());
  EXPECT_EQ(select(json::array({1, 1, 10, 10}), 0).value, "No captured image found for monitor 0");
  // The other monitor's photograph and the overlays stay until the user finishes.
  EXPECT_EQ(photographs(), 1u);
  EXPECT_EQ(overlays().size(), 2u);
  // Three numbers are no valid selection. The call fails without using up the photograph, which
  // the next line needs.
  EXPECT_EQ(select(json::array({10, 20, 300}), 1).ok, false);
  EXPECT_TRUE(select(json::array({1, 1, 10, 10}), 1).ok);
}

// With three pictures and two layout monitors the overlay for the third has no layout entry, so
// its size and place come from the capture monitor itself: 16x12 at x 96.
TEST_F(CaptureCommands, MoreCaptureMonitorsThanLayoutMonitors) {
  display->set_monitors(
      {{"left", 0, 0, 64, 48, true}, {"right", 64, 0, 32, 24, false}, {"third", 96, 0, 16, 12, false}});
  start();
  auto lines = t->stderr_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Monitor count mismatch between capture (3) and layout (2); falling back to capture dimensions"),
            lines.end());
  auto third = t->window("capture-overlay-2");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->options().inner_size.width, 16);
  EXPECT_EQ(third->options().inner_size.height, 12);
  EXPECT_EQ(third->options().position, (shell::PhysicalPosition{96, 0}));
}

TEST_F(CaptureCommands, SecondStartClosesTheFirstBeforePhotographing) {
  start();
  // Kept so that the first overlay can still be asked whether it was destroyed, after a new window
  // has taken its label.
  auto old_overlay = t->window("capture-overlay-0");
  std::vector<int> closed_at_capture;
  std::mutex m;
  // Set after the first start, so just the second one's grabs are noted. The lock is there because
  // grabs need not run on the thread of the test.
  display->on_capture([&](const DisplayMonitor&) {
    std::lock_guard lock(m);
    closed_at_capture.push_back(closed_emits.load());
  });
  start();
  // One entry per monitor, both 1: the first selection was closed before either grab, so its
  // overlays cannot appear in the new photographs.
  EXPECT_EQ(closed_at_capture, (std::vector<int>{1, 1}));
  EXPECT_TRUE(old_overlay->destroyed());
  EXPECT_EQ(overlays().size(), 2u);
  EXPECT_EQ(photographs(), 2u);
  EXPECT_EQ(t->window("main")->events("capture-closed").size(), 1u);
}

// Closing from any overlay ends the whole selection: overlays, photographs and the flag go
// together, and "main" is told with a null value.
TEST_F(CaptureCommands, CloseOverlayWindowSendsCaptureClosedOnlyWithMain) {
  start();
  auto r = t->call("close_overlay_window", {{"reason", "User cancelled"}}, "capture-overlay-1");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_FALSE(state().capturing.load());
  auto events = t->window("main")->events("capture-closed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value, nullptr);
  // A second cancel (the page's click after its press) is harmless.
  EXPECT_TRUE(t->call("close_overlay_window", json::object(), "capture-overlay-1").ok);
  // The second cancel had nothing to close but still sent its event, so listeners must cope with a
  // repeat.
  EXPECT_EQ(closed_emits, 2);

  start();
  // Without "main" the clean-up still has to happen in full; just the event is left out.
  t->window("main")->destroy();
  EXPECT_TRUE(t->call("close_overlay_window", json::object(), "capture-overlay-0").ok);
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_EQ(closed_emits, 2) << "no window \"main\": no event";
}

// Three failures, each at a later stage: no monitors, a refused grab, a refused window. State and
// windows must be as if nothing had been started.
TEST_F(CaptureCommands, StartFailuresLeaveNothingBehind) {
  display->set_monitors({});
  EXPECT_EQ(t->call("start_screen_capture").value, "No monitors found");

  display->set_monitors({{"left", 0, 0, 64, 48, true}, {"right", 64, 0, 32, 24, false}});
  // The left monitor comes first and can be grabbed, so its photograph must be dropped when the
  // right one fails.
  display->fail_capture("right", "grab refused");
  auto r = t->call("start_screen_capture");
  EXPECT_EQ(r.value, "Failed to capture monitor 1: grab refused");
  EXPECT_FALSE(state().capturing.load());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(closed_emits, 0);

  // An overlay that cannot be created: the ones already open go, and so do the photographs.
  display = std::make_shared<FakeDisplay>();
  display->set_monitors({{"left", 0, 0, 64, 48, true}, {"right", 64, 0, 32, 24, false}});
  t->backend().fail_creation("capture-overlay-1", "no more windows");
  r = t->call("start_screen_capture");
  EXPECT_EQ(r.value, "Failed to create overlay window 1: no more windows");
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_FALSE(state().capturing.load());
  // An overlay had already been open this time, so the page is told. The two earlier failures sent
  // nothing.
  EXPECT_EQ(t->window("main")->events("capture-closed").size(), 1u);
}

TEST_F(CaptureCommands, EncodingFailureClosesTheSelection) {
  // An image without pixels passes the start, which does not look at it, and fails when the
  // selection is encoded.
  display->set_image("left", {0, 0, {}});
  start();
  auto r = select(json::array({0, 0, 10, 10}), 0);
  EXPECT_FALSE(r.ok);
  // Searching backwards from position 0 can match only at the beginning, so this checks the prefix
  // and leaves the encoder's own words open.
  EXPECT_EQ(r.value.get<std::string>().rfind("Failed to encode to JPEG: ", 0), 0u) << r.value.dump();
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_FALSE(state().capturing.load());
  // The selection cannot be repeated after this failure, so it ends like a cancel, with
  // capture-closed and no picture.
  EXPECT_EQ(t->window("main")->events("capture-closed").size(), 1u);
  EXPECT_TRUE(t->window("main")->events("captured-selection").empty());
}

TEST_F(CaptureCommands, OverlayBackgroundIsThePhotographOnlyWithoutACompositor) {
  start();
  // Asks from overlay 0 for any monitor; the index in the arguments decides which photograph is
  // returned, not the calling window.
  auto background = [this](std::size_t monitor) {
    auto r = t->call("capture_overlay_background", {{"monitorIndex", monitor}}, "capture-overlay-0");
    EXPECT_TRUE(r.ok) << r.value.dump();
    return r.value;
  };
  EXPECT_EQ(background(1), nullptr);  // composited: the overlay is transparent
  // Switched while the selection is open: the answer changes with the next call, so compositing is
  // looked up each time.
  display->set_compositing(false);
  auto photo = capture_test::decode_result(background(1).get<std::string>());
  EXPECT_EQ(photo.width, 32);
  EXPECT_GT(photo.mean(2), photo.mean(0));  // the blue monitor's own photograph
  EXPECT_EQ(photographs(), 2u);             // still there for the selection
  EXPECT_EQ(background(7), nullptr);        // no such monitor
}

}  // namespace

namespace {

// A cancel or a selection made while the start is still opening overlays (one per monitor,
// a pause after each) ends the selection: the overlays not yet opened never appear.
TEST_F(CaptureCommands, EndingTheSelectionWhileOverlaysOpenLeavesNoneUp) {
  display->set_monitors(
      {{"left", 0, 0, 64, 48, true}, {"right", 64, 0, 32, 24, false}, {"third", 96, 0, 16, 12, false}});
  // Long enough for the test to act after the first overlay, while the start still has two to
  // open.
  state().overlay_pause = std::chrono::milliseconds(400);
  for (const bool cancel : {true, false}) {
    auto answered = std::make_shared<std::atomic<bool>>(false);
    t->app().dispatch("start_screen_capture", json::object(), "main",
                      [answered](bool, const json&) { answered->store(true); });
    // Pumping lets the start proceed and returns as soon as the first overlay is up.
    ASSERT_TRUE(shell::MainThread::pump_until([&] { return !overlays().empty(); }, std::chrono::seconds(10)));
    ASSERT_FALSE(answered->load()) << "the start must still be opening overlays";
    if (cancel) {
      EXPECT_TRUE(t->call("close_overlay_window", json::object(), "capture-overlay-0").ok);
    } else {
      EXPECT_TRUE(select(json::array({0, 0, 8, 8}), 0).ok);
    }
    ASSERT_TRUE(shell::MainThread::pump_until([&] { return answered->load(); }, std::chrono::seconds(10)));
    // Checked after the start has answered, as an overlay opened late would show up by then.
    EXPECT_TRUE(overlays().empty()) << (cancel ? "cancel" : "select");
    EXPECT_FALSE(state().capturing.load());
    EXPECT_EQ(photographs(), 0u);
  }
  // The next selection opens all of its overlays as usual.
  state().overlay_pause = std::chrono::milliseconds(1);
  start();
  EXPECT_EQ(overlays().size(), 3u);
}

}  // namespace

namespace {

// The main thread only does window work. While a grab is held up in the display service the
// main loop keeps turning, and a cancel made meanwhile answers at once: the start then opens
// nothing and keeps no photograph.
TEST_F(CaptureCommands, MainLoopTurnsWhileTheGrabIsSlow) {
  std::promise<void> release;
  // Shared, because more than one grab may wait for the same release. Once it is set, later grabs
  // pass without waiting.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> grabs{0};
  display->on_capture([&](const DisplayMonitor&) {
    ++grabs;
    // Bounded, so that a grab made on the main thread fails the test instead of hanging it.
    released.wait_for(std::chrono::seconds(10));
  });
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The flag becomes true only for a successful null reply, so the wait further down also proves
  // that a cancelled start does not answer with an error.
  t->app().dispatch("start_screen_capture", json::object(), "main",
                    [answered](bool ok, const json& value) { answered->store(ok && value.is_null()); });
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return grabs.load() > 0; }, std::chrono::seconds(10)));

  bool turned = false;
  shell::MainThread::post([&] { turned = true; });
  // Two seconds are well below the ten a grab may be held, so a loop blocked by the grab could not
  // pass.
  EXPECT_TRUE(shell::MainThread::pump_until([&] { return turned; }, std::chrono::seconds(2)));
  EXPECT_TRUE(t->call("close_overlay_window", json::object(), "main", std::chrono::seconds(2)).ok);
  // No overlay is open yet, but the cancel is announced all the same.
  EXPECT_EQ(closed_emits, 1);
  EXPECT_FALSE(answered->load()) << "the grab is still held";

  // The grab now finishes after its selection has ended, and its photograph must be thrown away.
  release.set_value();
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return answered->load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(overlays().empty());
  EXPECT_EQ(photographs(), 0u);
  EXPECT_FALSE(state().capturing.load());
}

// Fills all four bytes of each pixel from a generator with a fixed seed, so every run encodes the
// same picture. A 3840x2160 image takes 33177600 bytes.
platform::display::RgbaImage noise(std::uint32_t width, std::uint32_t height) {
  platform::display::RgbaImage image{width, height, platform::display::Pixels(std::size_t{width} * height * 4)};
  std::mt19937 rng(3);
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(rng());
  return image;
}

// A cancel while a 4K selection is being encoded neither waits for the encoder nor loses the
// selection the user made first: both events arrive, the selection's last.
TEST_F(CaptureCommands, CancelDuringTheEncodingDoesNotWaitForIt) {
  display->set_monitors({{"left", 0, 0, 3840, 2160, true}, {"right", 3840, 0, 32, 24, false}});
  display->set_image("left", noise(3840, 2160));  // noise: the slowest thing to encode
  start();
  // The plain members are written before done is set and read after it is seen true, so the atomic
  // flag is what makes them readable from the test's thread.
  struct Answer {
    std::atomic<bool> done{false};
    bool ok = false;
    json value;
  };
  auto answer = std::make_shared<Answer>();
  t->app().dispatch("capture_selected_area", {{"coords", json::array({0, 0, 3840, 2160})}, {"monitorIndex", 0}},
                    "capture-overlay-0", [answer](bool ok, const json& value) {
                      answer->ok = ok;
                      answer->value = value;
                      answer->done.store(true);
                    });
  // The photograph is out of the state once its encoding begins.
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return photographs() == 1 || answer->done.load(); },
                                            std::chrono::seconds(10)));
  ASSERT_FALSE(answer->done.load()) << "the photograph was never seen taken out before the answer";

  EXPECT_TRUE(t->call("close_overlay_window", json::object(), "capture-overlay-0", std::chrono::seconds(10)).ok);
  // Shows that the cancel came back while the encoder was still at work.
  EXPECT_FALSE(answer->done.load()) << "the cancel waited for the encoder";
  EXPECT_TRUE(overlays().empty());
  // The cancel removed the right monitor's photograph; the left one now belongs to the encoding
  // and is out of its reach.
  EXPECT_EQ(photographs(), 0u);

  ASSERT_TRUE(shell::MainThread::pump_until([&] { return answer->done.load(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(answer->ok) << answer->value.dump();
  EXPECT_TRUE(shell::is_raw_json(answer->value));
  EXPECT_EQ(capture_test::decode_result(shell::from_raw_json(answer->value).get<std::string>()).width, 3840);
  // The reply may arrive before the event has been delivered to the window, so this is waited for
  // separately.
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return !t->window("main")->events("captured-selection").empty(); }));
  // Deliveries keep the order across event names, which separate lists per name could not show.
  // The prefix "capture" matches both "capture-closed" and "captured-selection".
  auto order = t->window("main")->deliveries();
  std::vector<std::string> events;
  for (const auto& d : order)
    if (d.kind == shell::Delivery::Kind::event && d.name.starts_with("capture")) events.push_back(d.name);
  EXPECT_EQ(events, (std::vector<std::string>{"capture-closed", "captured-selection"}));
  EXPECT_FALSE(state().capturing.load());
}

}  // namespace
