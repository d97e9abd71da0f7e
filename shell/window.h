// Windows by label. A `Window` is created by a `WindowBackend` (GTK + WebKit for the real
// application, headless for tests); every method runs on the main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"

namespace shell {

struct PhysicalPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // application path
  bool defer_load = false;         // the page loads on the first load_page(), not at creation
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<PhysicalPosition> position;
  std::optional<LogicalSize> min_inner_size;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;  // takes focus when created
  bool focusable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool accept_first_mouse = false;
  bool drag_drop = true;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_always_on_top() const = 0;

  virtual PhysicalPosition outer_position() const = 0;
  virtual PhysicalPosition inner_position() const = 0;
  virtual PhysicalSize inner_size() const = 0;
  virtual PhysicalSize outer_size() const = 0;
  virtual double scale_factor() const = 0;
  virtual void set_position(PhysicalPosition position) = 0;
  virtual void set_size(PhysicalSize size) = 0;
  virtual void set_size(LogicalSize size) = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;

  virtual void set_always_on_top(bool on) = 0;
  virtual void set_skip_taskbar(bool skip) = 0;
  /// Throws `Error` where the platform cannot keep a window out of screen capture.
  virtual void set_content_protected(bool on) = 0;
  virtual void start_dragging() = 0;
  /// Asks the window to close: close handlers may veto it; otherwise it is destroyed.
  virtual void close() = 0;
  virtual void destroy() = 0;

  /// A close request (title-bar button, window manager, `close()`). Return true to keep
  /// the window (the handler may hide it instead).
  virtual void on_close_requested(std::function<bool()> handler) = 0;
  virtual void on_focus_changed(std::function<void(bool focused)> handler) = 0;
  /// Runs `handler` each time a document of this window has finished loading (or failed to).
  virtual void on_page_loaded(std::function<void()> handler) = 0;
  /// Starts loading the page of a window made with `defer_load`; nothing once it has started.
  virtual void load_page() = 0;

  /// Delivers a reply or an event to the page (main thread, in order).
  virtual void deliver_reply(std::uint64_t id, bool ok, const json& value) = 0;
  virtual void deliver_event(const std::string& name, const json& payload) = 0;

  /// The native window object (GtkWindow*) for the platform layers; null when headless.
  virtual void* native_handle() const = 0;
};

class App;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual void attach(App& app) = 0;
  /// Throws `Error` when the window cannot be created.
  virtual std::shared_ptr<Window> create_window(const WindowOptions& options) = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  /// Waits until the display has carried out the window requests made so far.
  virtual void sync() {}
  /// User input that reached the app outside its windows (a global shortcut's key grab), at
  /// `time` by the display server's clock. Later focus requests carry it, as they carry the
  /// time of input to the windows, so the display and a window manager that guards against
  /// focus stealing grant them. 0 (unknown) is ignored.
  virtual void note_user_time(std::uint32_t /*time*/) {}
};

}  // namespace shell
