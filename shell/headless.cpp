/*
 * Builds in-memory windows and runs their life cycle without a real display. The backend gives
 * each window its scale and the primary monitor, then hooks its destruction so that the attached
 * App forgets the label. Closing, focusing and finishing a page load call the registered handlers
 * synchronously, while replies and events are appended to a mutex-guarded list that is read back
 * as copies.
 */
#include "shell/headless.h"

#include <cmath>

#include "shell/app.h"
#include "shell/error.h"

namespace shell {

HeadlessWindow::HeadlessWindow(const WindowOptions& options, double scale, std::optional<Monitor> monitor)
    : options_(options),
      scale_(scale),
      monitor_(std::move(monitor)),
      visible_(options.visible),
      focused_(options.focus && options.visible),
      always_on_top_(options.always_on_top),
      skip_taskbar_(options.skip_taskbar),
      page_loading_(!options.defer_load) {
  size_ = {static_cast<std::uint32_t>(std::lround(options.inner_size.width * scale)),
           static_cast<std::uint32_t>(std::lround(options.inner_size.height * scale))};
  if (options.position) {
    position_ = *options.position;
  } else if (options.center && monitor_) {
    // Sizes are cast to int before subtracting so that a window larger than its monitor gets a
    // negative offset instead of wrapping around. An 800x600 window on a 1920x1080 monitor at the
    // origin lands at (560, 240); one 2000 wide starts at x = -40.
    position_ = {monitor_->position.x + (static_cast<int>(monitor_->size.width) - static_cast<int>(size_.width)) / 2,
                 monitor_->position.y + (static_cast<int>(monitor_->size.height) - static_cast<int>(size_.height)) / 2};
  }
}

void HeadlessWindow::set_size(LogicalSize s) {
  size_ = {static_cast<std::uint32_t>(std::lround(s.width * scale_)),
           static_cast<std::uint32_t>(std::lround(s.height * scale_))};
}

void HeadlessWindow::set_content_protected(bool on) {
  if (on) throw Error("keeping a window out of screen capture is not supported on this platform");
}

void HeadlessWindow::close() {
  // A handler that returns true vetoes the close; with no handler, or on false, the window is
  // destroyed.
  if (close_handler_ && close_handler_()) return;
  destroy();
}

void HeadlessWindow::destroy() {
  if (destroyed_) return;
  // Set before the callback runs, so a nested destroy() returns early and on_destroyed fires at
  // most once.
  destroyed_ = true;
  visible_ = false;
  if (on_destroyed) on_destroyed(options_.label);
}

void HeadlessWindow::set_focused(bool focused) {
  if (focused_ == focused) return;
  focused_ = focused;
  if (focus_handler_) focus_handler_(focused);
}

void HeadlessWindow::finish_page_load() {
  if (!page_loading_) return;
  // The handler is copied first, so it may replace itself through on_page_loaded while running.
  // The loading flag stays set, so a further call runs the handler again.
  if (auto handler = loaded_handler_) handler();
}

void HeadlessWindow::deliver_reply(std::uint64_t id, bool ok, const json& value) {
  std::lock_guard lock(deliveries_mutex_);
  deliveries_.push_back({Delivery::Kind::reply, id, ok, "", value});
}

void HeadlessWindow::deliver_event(const std::string& name, const json& payload) {
  std::lock_guard lock(deliveries_mutex_);
  deliveries_.push_back({Delivery::Kind::event, 0, true, name, payload});
}

std::vector<Delivery> HeadlessWindow::deliveries() const {
  std::lock_guard lock(deliveries_mutex_);
  return deliveries_;
}

std::vector<Delivery> HeadlessWindow::events(const std::string& name) const {
  std::lock_guard lock(deliveries_mutex_);
  std::vector<Delivery> out;
  for (const auto& d : deliveries_)
    if (d.kind == Delivery::Kind::event && d.name == name) out.push_back(d);
  return out;
}

void HeadlessWindow::clear_deliveries() {
  std::lock_guard lock(deliveries_mutex_);
  deliveries_.clear();
}

HeadlessBackend::HeadlessBackend() { set_monitors({Monitor{"headless-0", {0, 0}, {1920, 1080}, 1.0}}); }

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  monitors_ = std::move(monitors);
  // An index past the end means no primary monitor; so does the default 0 when the list is empty.
  primary_ = primary && *primary < monitors_.size() ? primary : std::nullopt;
}

std::optional<Monitor> HeadlessBackend::primary_monitor() const {
  if (!primary_) return std::nullopt;
  return monitors_[*primary_];
}

std::shared_ptr<Window> HeadlessBackend::create_window(const WindowOptions& options) {
  if (auto it = failures_.find(options.label); it != failures_.end()) throw Error(it->second);
  auto window = std::make_shared<HeadlessWindow>(options, scale_, primary_monitor());
  // The pointer is captured as it is now: a window created before attach() never reports its
  // destruction to an App.
  App* app = app_;
  window->on_destroyed = [app](const std::string& label) {
    if (app) app->forget_window(label);
  };
  created_[options.label] = window;
  return window;
}

std::shared_ptr<HeadlessWindow> HeadlessBackend::window(const std::string& label) const {
  auto it = created_.find(label);
  return it == created_.end() ? nullptr : it->second.lock();
}

}  // namespace shell
