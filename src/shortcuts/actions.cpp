/*
 * Carries out shortcut actions on the "main" and "dashboard" windows and moves "main" while a
 * direction key is held. An action ends in window calls, an event for the page, or both, and most
 * window errors are printed so that the rest of the action can go on. A held direction has one
 * coroutine, which shares a stop flag with the map in MoveWindowState: starting adds the flag,
 * stopping sets and removes it. The coroutine waits on the runtime and hops to the main thread for
 * each step. The two window settings at the end throw instead, so their caller can report the
 * error.
 */
#include "shortcuts/actions.h"

#include <boost/asio/steady_timer.hpp>
#include <cstdint>

#include "shell/error.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shortcuts/state.h"
#include "window/dashboard.h"

namespace pellaro::shortcuts {

namespace {

constexpr std::int32_t kMoveStep = 12;

void print_error(const std::string& prefix, const std::exception& e) { shell::eprintln(prefix + e.what()); }

// "system_audio" and "audio_recording": bring a hidden bar up first, then tell the page.
void show_then_emit(shell::App& app, shell::Window& main, bool print_show_failure, const std::string& event) {
  // A failed visibility query counts as visible: the show is skipped and the event still goes out.
  bool hidden = false;
  try {
    hidden = !main.is_visible();
  } catch (const std::exception&) {
  }
  if (hidden) {
    try {
      main.show();
    } catch (const std::exception& e) {
      if (print_show_failure) print_error("Failed to show window: ", e);
      // Without a visible bar the event is dropped, whereas a failed focus below only gets printed
      // and the event still follows.
      return;
    }
    try {
      main.set_focus();
    } catch (const std::exception& e) {
      print_error("Failed to focus window: ", e);
    }
  }
  app.emit(event, shell::json::object());
}

// Unlike show_then_emit, a failed visibility query ends the action here, because neither direction
// can be chosen without it. After that, a failed hide, show or focus is printed and the events are
// still sent.
void toggle_window(shell::App& app, shell::Window& main) {
  bool visible;
  try {
    visible = main.is_visible();
  } catch (const std::exception& e) {
    print_error("Failed to check window visibility: ", e);
    return;
  }
  if (visible) {
    try {
      main.hide();
    } catch (const std::exception& e) {
      print_error("Failed to hide window: ", e);
    }
    app.emit("handle-app-icon-on-hide", shell::json::object());
    return;
  }
  try {
    main.show();
  } catch (const std::exception& e) {
    print_error("Failed to show window: ", e);
  }
  // On X11 focusing the bar presents it (raised and given the keyboard), which is what
  // ordering the panel front and making it key does elsewhere.
  try {
    main.set_focus();
  } catch (const std::exception& e) {
    print_error("Failed to focus window: ", e);
  }
  app.emit("handle-app-icon-on-show", shell::json::object());
  app.emit("focus-text-input", shell::json::object());
}

// Three cases: no window yet means create and show it, a shown one is hidden, and one that exists
// but is not shown is restored and focused.
void toggle_dashboard_action(shell::App& app) {
  auto dashboard = app.get_window("dashboard");
  if (!dashboard) {
    try {
      show_dashboard_window(app);
      shell::eprintln("Dashboard window created and shown successfully");
    } catch (const std::exception& e) {
      print_error("Failed to create/show dashboard window: ", e);
    }
    return;
  }
  bool visible;
  try {
    visible = dashboard_is_shown(*dashboard);
  } catch (const std::exception& e) {
    print_error("Failed to check dashboard visibility: ", e);
    return;
  }
  if (visible) {
    try {
      dashboard->hide();
    } catch (const std::exception& e) {
      print_error("Failed to hide dashboard window: ", e);
    }
    return;
  }
  try {
    restore_dashboard(*dashboard);
  } catch (const std::exception& e) {
    print_error("Failed to show dashboard window: ", e);
  }
  try {
    dashboard->set_focus();
  } catch (const std::exception& e) {
    print_error("Failed to focus dashboard window: ", e);
  }
}

// The direction and the flag are taken by value because the coroutine outlives the call that
// spawned it. The app and the counter are references and must outlive the task.
boost::asio::awaitable<void> move_repeat(shell::App& app, std::string direction,
                                         std::shared_ptr<std::atomic<bool>> stop, std::chrono::milliseconds period,
                                         std::atomic<int>& running) {
  // The destructor lowers the count on every way out of the body, including an exception from the
  // wait or from a step.
  struct Ended {
    std::atomic<int>& running;
    ~Ended() { --running; }
  } ended{running};
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  // Only references to this frame in the step: GCC 12 can destroy a temporary inside a
  // co_await expression twice, which would free a captured string or shared_ptr twice.
  auto step = [&app, &direction, &stop] {
    // The flag is read again on the main thread: a key released while the step was waiting for its
    // turn there must not move the bar once more.
    if (!stop->load()) handle_move_window(app, direction);
  };
  // The first step was taken by the press itself.
  for (;;) {
    // The timer is armed again only after the previous step has finished, so a slow main thread
    // stretches the rhythm instead of piling up steps.
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (stop->load()) break;
    co_await shell::on_main(step);
  }
}

}  // namespace

void handle_shortcut_action(shell::App& app, const std::string& action) {
  // Handled before the lookup of "main", so the dashboard can be toggled without that window. The
  // other actions silently do nothing when it is missing.
  if (action == "toggle_dashboard") return toggle_dashboard_action(app);
  auto main = app.get_window("main");
  if (!main) return;
  if (action == "screenshot") {
    app.emit("trigger-screenshot", shell::json::object());
  } else if (action == "focus_input") {
    // Each window call is allowed to fail on its own: whatever happens to the show or the focus,
    // the page is still told to focus its text field.
    try {
      if (!main->is_visible()) {
        try {
          main->show();
        } catch (const std::exception&) {
        }
      }
    } catch (const std::exception&) {
    }
    try {
      main->set_focus();
    } catch (const std::exception&) {
    }
    app.emit("focus-text-input", shell::json::object());
  } else if (action == "system_audio") {
    show_then_emit(app, *main, true, "toggle-system-audio");
  } else if (action == "audio_recording") {
    show_then_emit(app, *main, false, "start-audio-recording");
  } else if (action == "toggle_window") {
    toggle_window(app, *main);
  } else {
    // A name not matched above belongs to the page, which gets it back as {"action": name}.
    app.emit("custom-shortcut-triggered", shell::json{{"action", action}});
  }
}

void start_move_window(shell::App& app, const std::string& direction) {
  auto& state = app.state<MoveWindowState>();
  {
    auto lock = state.stop_flags.lock();  // a poisoned lock is taken over silently
    // An entry in the map means the key is already held, so repeated presses neither start a
    // second task nor take an extra step.
    if (lock->count(direction)) return;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Counted before the spawn, since the task may run and end on another thread before this
    // function goes on.
    ++state.running_tasks;
    app.runtime().spawn(move_repeat(app, direction, stop, state.repeat_period, state.running_tasks));
    (*lock)[direction] = stop;
  }
  // The first step here, not in the task: a tap released before a busy runtime got to the
  // task still moves the bar.
  handle_move_window(app, direction);
}

// Setting the flag ends the task, and erasing the entry lets the next press start anew. That press
// gets a flag of its own, so an old task still in its wait sees true and cannot be revived.
void stop_move_window(shell::App& app, const std::string& direction) {
  auto lock = app.state<MoveWindowState>().stop_flags.lock();
  auto it = lock->find(direction);
  if (it == lock->end()) return;
  *it->second = true;
  lock->erase(it);
}

void stop_all_moves(shell::App& app) {
  auto lock = app.state<MoveWindowState>().stop_flags.lock();
  // The flags must be set before the map is cleared: the tasks hold their own pointers and would
  // not notice a missing entry.
  for (auto& [direction, stop] : *lock) *stop = true;
  lock->clear();
}

void handle_move_window(shell::App& app, const std::string& direction) {
  auto main = app.get_window("main");
  if (!main) {
    shell::eprintln("Main window not found");
    return;
  }
  shell::PhysicalPosition position;
  try {
    position = main->outer_position();
  } catch (const std::exception& e) {
    print_error("Failed to get window position: ", e);
    return;
  }
  std::int32_t dx = 0, dy = 0;
  if (direction == "right") {
    dx = kMoveStep;
  } else if (direction == "down") {
    dy = kMoveStep;
  } else if (direction == "left") {
    dx = -kMoveStep;
  } else if (direction == "up") {
    dy = -kMoveStep;
  } else {
    shell::eprintln("Invalid direction: " + direction);
    return;
  }
  // 32-bit coordinates that wrap rather than overflow; nothing keeps the bar on screen.
  auto add = [](int a, std::int32_t b) {
    // Unsigned addition makes the wrap well defined and still handles negative steps: 100 and -12
    // become 100 + 4294967284, which wraps to 88.
    return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  try {
    main->set_position({add(position.x, dx), add(position.y, dy)});
  } catch (const std::exception& e) {
    print_error("Failed to set window position: ", e);
  }
}

void set_always_on_top(shell::App& app, bool enabled) {
  auto main = app.get_window("main");
  // A missing window is an error here, not a quiet return as in the shortcut actions, because the
  // caller waits for an answer.
  if (!main) throw shell::Error("Main window not found");
  try {
    main->set_always_on_top(enabled);
  } catch (const std::exception& e) {
    throw shell::Error(std::string("Failed to set always on top: ") + e.what());
  }
}

void set_app_icon_visibility(shell::App& app, bool visible) {
  try {
    // The flag is inverted, as the window call asks for entries to be skipped. The first window
    // that throws ends the loop, and those handled before it keep the new setting.
    for (const auto& [label, window] : app.windows())
      if (label != "main") window->set_skip_taskbar(!visible);
  } catch (const std::exception& e) {
    std::string text = std::string("Failed to set activation policy: ") + e.what();
    shell::eprintln(text);
    throw shell::Error(text);
  }
}

}  // namespace pellaro::shortcuts
