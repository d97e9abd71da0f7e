/*
 * Places the bar on a monitor and moves or resizes it on request. Placement works from the
 * physical sizes of monitor and window, while a move starts from the position the window reports
 * at that moment, so no position is stored here. In the two commands a failing window call is
 * rethrown as shell::Error with the failed step in front; placement lets it through unchanged.
 */
#include "window/main_window.h"

#include "shell/error.h"

namespace pellaro {
namespace {

constexpr int kTopOffset = 54;     // physical pixels from the monitor's top edge
constexpr double kBarWidth = 600;  // logical pixels

std::string what(const std::exception& e) { return e.what(); }

// Falls back from "main" to "pellaro" to the first listed window; throws only when there is none.
std::shared_ptr<shell::Window> choose_main_window(shell::App& app) {
  if (auto w = app.get_window("main")) return w;
  if (auto w = app.get_window("pellaro")) return w;
  auto all = app.windows();
  if (!all.empty()) return all.begin()->second;
  throw shell::Error("No window found");
}

}  // namespace

void setup_main_window(shell::App& app) {
  auto window = choose_main_window(app);
  // On X11 the primary monitor need not sit at (0, 0), so its origin is added; without a
  // primary monitor the first one is used, and without any the window stays put.
  auto monitor = app.primary_monitor();
  if (!monitor) {
    auto all = app.available_monitors();
    if (all.empty()) return;
    monitor = all.front();
  }
  auto size = window->outer_size();
  // Signed before subtracting, so a window wider than the monitor gets a negative offset. Monitor
  // at 1920, 1920 wide, window 600: 1920 + 660 = 2580.
  std::int32_t x = monitor->position.x +
                   (static_cast<std::int32_t>(monitor->size.width) - static_cast<std::int32_t>(size.width)) / 2;
  std::int32_t y = monitor->position.y + kTopOffset;
  window->set_position({x, y});
}

void move_window(shell::App& app, const std::string& direction, std::int32_t step) {
  auto window = app.get_window("main");
  if (!window) throw shell::Error("Main window not found");
  shell::PhysicalPosition position;
  try {
    position = window->outer_position();
  } catch (const std::exception& e) {
    throw shell::Error("Failed to get window position: " + what(e));
  }
  // Wrapping 32-bit arithmetic: nothing clamps the bar to the screen.
  auto add = [](std::int32_t a, std::int32_t b) {
    // Unsigned sums wrap, where signed overflow is undefined.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  // Not add(a, -b): negating the lowest 32-bit value would overflow.
  auto sub = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  if (direction == "right")
    position.x = add(position.x, step);
  else if (direction == "down")
    position.y = add(position.y, step);
  else if (direction == "left")
    position.x = sub(position.x, step);
  else if (direction == "up")
    position.y = sub(position.y, step);
  else
    throw shell::Error("Invalid direction: " + direction);
  try {
    window->set_position(position);
  } catch (const std::exception& e) {
    throw shell::Error("Failed to set window position: " + what(e));
  }
}

void set_window_height(shell::App& app, const std::string& window_label, std::uint32_t height) {
  auto window = app.get_window(window_label);
  if (!window) throw shell::Error("Failed to resize window: window not found: " + window_label);
  try {
    // Both are logical units; the width goes back to 600 each time.
    window->set_size(shell::LogicalSize{kBarWidth, static_cast<double>(height)});
  } catch (const std::exception& e) {
    throw shell::Error("Failed to resize window: " + what(e));
  }
}

}  // namespace pellaro
