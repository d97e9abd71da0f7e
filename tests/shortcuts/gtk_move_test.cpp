// The held-key move on a real GTK window (X display required, Xvfb in CI): GTK applies a
// move only at its next layout and the server reports it later still, so steps that come
// before that must add up rather than each start from the old place.
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_context.h"
#include "shell/app.h"
#include "shell/gtk/backend.h"
#include "shell/main_thread.h"
#include "shortcuts/actions.h"
#include "shortcuts/state.h"
#include "tests/gtk/web_fixture.h"
#include "tests/support/test_app.h"

// Last: Xlib's macros (None, Success, ...) clash with names in the headers above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

using namespace std::chrono_literals;
using shell::PhysicalPosition;

namespace {

class GtkMove : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (DISPLAY unset)";
    auto context = config::build_app_context();
    context.config.windows.clear();
    context.assets = &assets_.table();
    shell::AppBuilder builder;
    builder.manage(std::make_shared<pellaro::MoveWindowState>());
    app_ = builder.build(std::move(context), shell::gtk::make_backend({}));
    shell::WindowOptions options;
    options.label = "main";
    options.inner_size = {600, 54};
    options.position = PhysicalPosition{300, 200};
    options.decorations = false;
    main_ = app_->create_window(options);
    ASSERT_TRUE(settled_at({300, 200}));
  }
  void TearDown() override {
    if (!app_) return;
    app_->shut_down();
    shell::MainThread::pump_until([&] { return app_->window_labels().empty(); }, 5s);
  }

  // The window manager has mapped the window (so it has placed it: until then a reparenting
  // manager holds it in a frame at 0,0) and the server reports the place. Mapping a first
  // window can take long on a loaded machine.
  bool settled_at(PhysicalPosition p) {
    return shell::MainThread::pump_until(
        [&] { return viewable() && main_->outer_position() == p && main_->inner_position() == p; }, 60s);
  }
  bool viewable() {
    if (!main_->is_visible()) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main_->native_handle()));
    XWindowAttributes attributes;
    return gdk && XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), &attributes) &&
           attributes.map_state == IsViewable;
  }

  pellaro::testing::TempHome home_;
  pellaro::testing::FixtureAssets assets_{{{"/index.html", "<p>bar</p>"}}};
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<shell::Window> main_;
};

TEST_F(GtkMove, StepsInOneTurnAndTwoDirectionsHeldAllCount) {
  // Two steps before GTK has run a layout.
  pellaro::shortcuts::handle_move_window(*app_, "right");
  pellaro::shortcuts::handle_move_window(*app_, "down");
  EXPECT_EQ(main_->outer_position(), (PhysicalPosition{312, 212}));
  EXPECT_TRUE(settled_at({312, 212})) << "at " << main_->outer_position().x << "," << main_->outer_position().y;

  // Right and down held together: each repeat makes its first step at once, in the same
  // turn of the main loop; the long period keeps it to that one step each.
  auto& moves = app_->state<pellaro::MoveWindowState>();
  moves.repeat_period = 2s;
  pellaro::shortcuts::start_move_window(*app_, "right");
  pellaro::shortcuts::start_move_window(*app_, "down");
  shell::MainThread::pump_until([] { return false; }, 300ms);
  pellaro::shortcuts::stop_move_window(*app_, "right");
  pellaro::shortcuts::stop_move_window(*app_, "down");
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return moves.running_tasks.load() == 0; }, 10s));
  EXPECT_TRUE(settled_at({324, 224})) << "at " << main_->outer_position().x << "," << main_->outer_position().y;
}

}  // namespace
