#include "window/dashboard.h"

#include <boost/asio/steady_timer.hpp>

#include "shell/error.h"
#include "shell/log.h"
#include "shell/main_thread.h"

namespace pellaro {
namespace {

constexpr const char* kLabel = "dashboard";

/// Runs one window operation, giving its failure the step's own text.
template <class F>
void step(const char* failure, F operation) {
  try {
    operation();
  } catch (const std::exception& e) {
    throw shell::Error(std::string(failure) + e.what());
  }
}

void show_and_focus(shell::Window& window, const char* show_failure, const char* focus_failure) {
  step(show_failure, [&] { restore_dashboard(window); });
  step(focus_failure, [&] { window.set_focus(); });
}

void setup_dashboard_close_handler(const std::shared_ptr<shell::Window>& window) {
  std::weak_ptr<shell::Window> weak = window;
  // Closing only hides: the web view and its page state survive.
  window->on_close_requested([weak] {
    if (auto w = weak.lock()) {
      try {
        w->hide();
      } catch (const std::exception& e) {
        shell::eprintln(std::string("Failed to hide dashboard window on close: ") + e.what());
      }
    }
    return true;
  });
}

}  // namespace

bool dashboard_is_shown(const shell::Window& window) { return window.is_visible() && !window.is_minimized(); }

void restore_dashboard(shell::Window& window) {
  // Showing alone leaves a minimised window in the task bar.
  if (window.is_minimized()) window.unminimize();
  // Opened before the bar's page has loaded: its own page loads now.
  window.load_page();
  window.show();
}

namespace {

std::shared_ptr<shell::Window> make_dashboard(shell::App& app, bool defer_load) {
  shell::WindowOptions options;
  options.label = kLabel;
  options.url = "/conversations";
  options.title = "Pellaro - Dashboard";
  options.inner_size = {1200, 800};
  options.min_inner_size = shell::LogicalSize{800, 600};
  options.center = true;
  options.decorations = true;
  options.visible = true;
  options.focus = true;
  options.content_protected = false;
  options.defer_load = defer_load;
  auto window = app.create_window(options);
  setup_dashboard_close_handler(window);
  return window;
}

}  // namespace

std::shared_ptr<shell::Window> create_dashboard_window(shell::App& app) { return make_dashboard(app, false); }

std::shared_ptr<shell::Window> precreate_dashboard_window(shell::App& app, std::chrono::milliseconds longest_wait) {
  auto bar = app.get_window("main");
  auto window = make_dashboard(app, bar != nullptr);
  if (bar) {
    // Two web processes starting and two pages loading at once slow the bar, which the user
    // is waiting for; the dashboard's page follows the bar's first screen and the start of its
    // start-up work (the bar page's load event comes while it still builds that screen).
    std::weak_ptr<shell::Window> weak = window;
    // A bar whose page never shows a screen (its web process gone) must not leave the
    // dashboard blank on screen: after a while it loads anyway (a second load_page does nothing).
    auto timer = std::make_shared<boost::asio::steady_timer>(app.runtime().executor(), longest_wait);
    timer->async_wait([timer, weak](const boost::system::error_code& error) {
      if (error) return;
      shell::MainThread::post([weak] {
        if (auto w = weak.lock()) w->load_page();
      });
    });
  }
  return window;
}

void bar_first_screen_shown(shell::App& app) {
  if (auto window = app.get_window(kLabel)) window->load_page();
}

void show_dashboard_window(shell::App& app) {
  if (auto window = app.get_window(kLabel)) {
    show_and_focus(*window, "Failed to show dashboard window: ", "Failed to focus dashboard window: ");
    return;
  }
  std::shared_ptr<shell::Window> window;
  step("Failed to create dashboard window: ", [&] { window = create_dashboard_window(app); });
  show_and_focus(*window, "Failed to show new dashboard window: ", "Failed to focus new dashboard window: ");
}

void toggle_dashboard(shell::App& app) {
  auto window = app.get_window(kLabel);
  if (!window) {
    show_dashboard_window(app);
    return;
  }
  bool shown = false;
  step("Failed to check dashboard visibility: ", [&] { shown = dashboard_is_shown(*window); });
  if (shown) {
    step("Failed to hide dashboard window: ", [&] { window->hide(); });
    return;
  }
  show_and_focus(*window, "Failed to show dashboard window: ", "Failed to focus dashboard window: ");
}

}  // namespace pellaro
