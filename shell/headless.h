// A window backend without a display, for tests: windows keep their geometry and flags
// in memory, monitors are scripted, and everything delivered to a page is recorded.
#pragma once
#include <mutex>
#include <set>

#include "shell/window.h"

namespace shell {

// One recorded message to a page. Replies leave name empty, while events carry id 0 and ok true,
// so check kind before reading the other fields.
struct Delivery {
  enum class Kind { reply, event } kind;
  std::uint64_t id = 0;  // reply id
  bool ok = true;
  std::string name;  // event name
  json value;        // reply value or event payload
};

// Setters change only the stored state, and no event loop runs: handlers fire from close(),
// set_focused() and finish_page_load(), inside the call itself. Only the delivery list is locked.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(const WindowOptions& options, double scale, std::optional<Monitor> monitor);
  const std::string& label() const override { return options_.label; }
  void show() override { visible_ = true; }
  void hide() override { visible_ = false; }
  void set_focus() override { set_focused(true); }
  void minimize() override { minimized_ = true; }
  void unminimize() override { minimized_ = false; }
  bool is_visible() const override { return visible_; }
  bool is_minimized() const override { return minimized_; }
  bool is_focused() const override { return focused_; }
  bool is_always_on_top() const override { return always_on_top_; }
  PhysicalPosition outer_position() const override { return position_; }
  // There is no frame or title bar, so inner and outer geometry are the same.
  PhysicalPosition inner_position() const override { return position_; }
  PhysicalSize inner_size() const override { return size_; }
  PhysicalSize outer_size() const override { return size_; }
  double scale_factor() const override { return scale_; }
  void set_position(PhysicalPosition p) override { position_ = p; }
  // Physical pixels are stored as given; the LogicalSize overload multiplies by the scale and
  // rounds, so a width of 333 at scale 1.5 becomes 500.
  void set_size(PhysicalSize s) override { size_ = s; }
  void set_size(LogicalSize s) override;
  std::optional<Monitor> current_monitor() const override { return monitor_; }
  void set_always_on_top(bool on) override { always_on_top_ = on; }
  void set_skip_taskbar(bool skip) override { skip_taskbar_ = skip; }
  // Throws when asked to turn protection on; turning it off is accepted and does nothing.
  void set_content_protected(bool on) override;
  void start_dragging() override {}
  void close() override;
  // Skips the close handler, so it can't be vetoed, and does nothing on a second call.
  void destroy() override;
  void on_close_requested(std::function<bool()> handler) override { close_handler_ = std::move(handler); }
  void on_focus_changed(std::function<void(bool)> handler) override { focus_handler_ = std::move(handler); }
  void on_page_loaded(std::function<void()> handler) override { loaded_handler_ = std::move(handler); }
  // Starts a deferred load. Until then finish_page_load() does nothing; the loaded handler runs
  // only from there, not from here.
  void load_page() override { page_loading_ = true; }
  void deliver_reply(std::uint64_t id, bool ok, const json& value) override;
  void deliver_event(const std::string& name, const json& payload) override;
  void* native_handle() const override { return nullptr; }

  // Test controls
  void set_focused(bool focused);
  // Changes what current_monitor() reports; position, size and scale stay as they were.
  void set_monitor(std::optional<Monitor> monitor) { monitor_ = std::move(monitor); }
  bool skip_taskbar() const { return skip_taskbar_; }
  bool destroyed() const { return destroyed_; }
  const WindowOptions& options() const { return options_; }
  /// Whether the page has started loading (at creation unless deferred).
  bool page_loading() const { return page_loading_; }
  /// As when the page's document has finished loading.
  void finish_page_load();
  std::vector<Delivery> deliveries() const;
  // Returns copies of the events with this name, in delivery order; replies are left out.
  std::vector<Delivery> events(const std::string& name) const;
  void clear_deliveries();

  // Receives the label when destroy() first runs. The backend sets it in create_window(), so
  // assigning another function cuts the link to the App.
  std::function<void(const std::string&)> on_destroyed;

 private:
  WindowOptions options_;
  // Fixed at construction; a later set_scale() on the backend doesn't reach existing windows.
  double scale_;
  std::optional<Monitor> monitor_;
  PhysicalPosition position_;
  PhysicalSize size_;
  bool visible_, minimized_ = false, focused_ = false, always_on_top_, skip_taskbar_, destroyed_ = false;
  std::function<bool()> close_handler_;
  std::function<void(bool)> focus_handler_;
  std::function<void()> loaded_handler_;
  bool page_loading_;
  // Mutable so that the const readers can lock it too.
  mutable std::mutex deliveries_mutex_;
  std::vector<Delivery> deliveries_;
};

class HeadlessBackend : public WindowBackend {
 public:
  HeadlessBackend();
  // Must come before create_window() for windows to report to the App. Only a pointer is kept, so
  // the App has to outlive any window that may still be destroyed.
  void attach(App& app) override { app_ = &app; }
  std::shared_ptr<Window> create_window(const WindowOptions& options) override;
  std::vector<Monitor> available_monitors() const override { return monitors_; }
  std::optional<Monitor> primary_monitor() const override;

  // Test controls
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  // Makes each later create_window() with this label throw the given text; nothing here removes
  // the entry.
  void fail_creation(const std::string& label, const std::string& error) { failures_[label] = error; }
  // Applies to windows created from now on, and is independent of the scale stored in a Monitor.
  void set_scale(double scale) { scale_ = scale; }
  // Null if the label was never created or its window has already been freed. A destroyed window
  // is still returned while someone holds it.
  std::shared_ptr<HeadlessWindow> window(const std::string& label) const;

 private:
  App* app_ = nullptr;
  std::vector<Monitor> monitors_;
  // Index into monitors_, or empty; set_monitors() replaces both together so that it stays in
  // range.
  std::optional<size_t> primary_;
  std::map<std::string, std::string> failures_;
  double scale_ = 1.0;
  // Weak, so the backend doesn't keep windows alive. Creating a second window with the same label
  // replaces the entry.
  std::map<std::string, std::weak_ptr<HeadlessWindow>> created_;
};

}  // namespace shell
