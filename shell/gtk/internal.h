// Pieces of the GTK backend shared between its translation units.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/window.h"

namespace shell {
class App;
}

namespace shell::gtk::detail {

/// Replies whose JSON text is larger than this are parked under the app scheme and
/// fetched by the page instead of being evaluated as script text. Off by default: on
/// WebKitGTK 2.50 a 3 MiB reply as script text took 165 ms against 580 ms for fetching the
/// same bytes from the scheme (bench/large_reply), so parking only costs time.
inline constexpr std::size_t kDefaultLargeReplyThreshold = static_cast<std::size_t>(-1);

/// "<scheme>://localhost", the application's own origin.
std::string app_origin(const std::string& scheme);
/// True for URIs of the application's own origin ("<scheme>://localhost/...").
bool is_app_uri(const std::string& scheme, const char* uri);
/// Where a view may navigate: the app origin, about:blank / about:srcdoc, and blobs the
/// app itself created.
bool is_allowed_navigation(const std::string& scheme, const char* uri);
/// "index.html" -> "<scheme>://localhost/", "/conversations" -> "<scheme>://localhost/conversations".
std::string url_for_app_path(const std::string& scheme, const std::string& path);
/// The page side of the bridge, with the app's origin and the window label filled in.
std::string page_script(const std::string& origin, const std::string& label);
/// JSON text that never throws: invalid UTF-8 becomes U+FFFD.

class GtkBackend;
class WebWindow;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  WebWindow(GtkBackend& backend, App& app, const WindowOptions& options);
  ~WebWindow() override;
  /// Creates the widgets and starts loading; separate from the constructor so signal
  /// handlers can hold weak references.
  void build();

  const std::string& label() const override { return options_.label; }
  void show() override;
  void hide() override;
  void set_focus() override;
  void minimize() override;
  void unminimize() override;
  bool is_visible() const override;
  bool is_minimized() const override { return minimized_; }
  bool is_focused() const override;
  bool is_always_on_top() const override { return always_on_top_; }
  PhysicalPosition outer_position() const override;
  PhysicalPosition inner_position() const override;
  PhysicalSize inner_size() const override;
  PhysicalSize outer_size() const override;
  double scale_factor() const override;
  void set_position(PhysicalPosition position) override;
  void set_size(PhysicalSize size) override;
  void set_size(LogicalSize size) override;
  std::optional<Monitor> current_monitor() const override;
  void set_always_on_top(bool on) override;
  void set_skip_taskbar(bool skip) override;
  void set_content_protected(bool on) override;
  void start_dragging() override;
  void close() override;
  void destroy() override;
  void on_close_requested(std::function<bool()> handler) override { close_handler_ = std::move(handler); }
  void on_focus_changed(std::function<void(bool)> handler) override { focus_handler_ = std::move(handler); }
  void on_page_loaded(std::function<void()> handler) override { loaded_handler_ = std::move(handler); }
  void load_page() override;
  void deliver_reply(std::uint64_t id, bool ok, const json& value) override;
  /// Parts of an array answer sent ahead of it (see Invoke::send_parts).
  void deliver_parts(std::uint64_t id, const json& parts);
  void deliver_event(const std::string& name, const json& payload) override;
  void* native_handle() const override { return window_; }

  WebKitWebView* web_view() const { return view_; }
  /// Hands a parked large reply to the page that asked for it (once).
  std::optional<std::string> take_parked_reply(const std::string& token);

 private:
  struct Inflight {
    std::uint64_t page_id;
    std::string doc;
  };

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_view_close(WebKitWebView*, gpointer self);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer self);

  bool request_close();
  void handle_message(const std::string& text);
  void reply_directly(std::uint64_t page_id, const std::string& doc, bool ok, const json& value);
  void enqueue(std::string_view item);
  /// The first `count` of `parts` as items [3, address, elements].
  void append_parts(const std::string& address, const json& parts, std::size_t count);
  /// Opens the next item of the pending delivery and gives the text to write it into.
  std::string& next_item();
  void schedule_flush();
  void flush();
  double scale() const;
  PhysicalPosition reported_outer_position() const;

  GtkBackend& backend_;
  App* app_;
  WindowOptions options_;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool destroyed_ = false;
  bool minimized_ = false;
  bool always_on_top_ = false;
  bool sticky_ = false;  // on every workspace when it was last hidden
  // Where the window was when it was hidden: X11 forgets an unmapped window's place (the
  // manager places it anew on the next map) and the manager drops its states (above,
  // sticky), which GTK then takes for the window's own wish; show() puts them back.
  std::optional<PhysicalPosition> hidden_position_;
  // GTK applies a move at its next layout and the server reports it later still: until
  // the window manager has configured the window there, the position asked for is the
  // window's position, so moves made in quick succession add up instead of each starting
  // from the same stale place.
  std::optional<PhysicalPosition> requested_position_;
  bool moved_since_configure_ = false;
  std::function<bool()> close_handler_;
  std::function<void(bool)> focus_handler_;
  std::function<void()> loaded_handler_;
  bool load_started_ = false;

  // The bridge: deliveries wait here until the first document exists, then go out in
  // one script per main-loop turn.
  bool page_ready_ = false;
  // The delivery scripts as far as they are built: each its opening and comma-separated JSON
  // items; empty when nothing waits. A reply is written into one once and the finished
  // scripts are moved out, never copied: a reply can be many megabytes.
  std::vector<std::string> pending_;
  guint flush_source_ = 0;
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, Inflight> inflight_;
  std::map<std::string, std::string> parked_;
};

class GtkBackend final : public WindowBackend {
 public:
  GtkBackend(bool automation, const std::string& product_name);
  ~GtkBackend() override;
  void attach(App& app) override;
  std::shared_ptr<Window> create_window(const WindowOptions& options) override;
  std::vector<Monitor> available_monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  void sync() override;
  void note_user_time(std::uint32_t time) override;
  /// The time of the user's latest input that the app knows of: to its windows (GDK keeps
  /// it on X11) or through a global shortcut; 0 when there was none.
  std::uint32_t user_time() const;

  bool automation() const { return automation_; }
  WebKitWebContext* web_context() const { return context_; }
  App* app() const { return app_; }
  /// The app's URI scheme, from its context (set when attached).
  const std::string& scheme() const { return scheme_; }
  std::size_t large_reply_threshold() const { return large_reply_threshold_; }
  void set_large_reply_threshold(std::size_t bytes) { large_reply_threshold_ = bytes; }

  void view_created(WebKitWebView* view, std::weak_ptr<WebWindow> window);
  void view_gone(WebKitWebView* view);
  std::shared_ptr<WebWindow> window_for_view(WebKitWebView* view) const;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  bool automation_;
  App* app_ = nullptr;
  std::string scheme_;
  WebKitWebContext* context_ = nullptr;
  std::size_t large_reply_threshold_ = kDefaultLargeReplyThreshold;
  std::map<WebKitWebView*, std::weak_ptr<WebWindow>> views_;
  std::deque<std::weak_ptr<WebWindow>> unclaimed_;  // app windows not yet handed to a WebDriver session
  int automation_windows_ = 0;
  std::uint32_t shortcut_time_ = 0;  // the latest global shortcut's key time
};

}  // namespace shell::gtk::detail
