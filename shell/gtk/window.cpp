// One application window: a GtkWindow holding a WebKitWebView with its own user content
// manager, so every command message is known to come from this window's view.
#include <algorithm>
#include <cmath>
#include <random>

#include "shell/app.h"
#include "shell/error.h"
#include "shell/gtk/internal.h"
#include "shell/log.h"
#include "shell/main_thread.h"

// Last: Xlib's macros (None, Success, ...) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace shell::gtk::detail {
namespace {

std::string random_token() {
  static std::random_device device;
  static std::mt19937_64 engine(device());
  static const char* digits = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 2; ++i) {
    std::uint64_t v = engine() ^ (static_cast<std::uint64_t>(device()) << 32);
    for (int j = 0; j < 16; ++j, v >>= 4) token.push_back(digits[v & 15]);
  }
  return token;
}

int to_logical(double physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }

// A global shortcut is a passive key grab: while its key is down the keyboard belongs to
// the grabbing client, and X tells the focused window so with a FocusOut (mode NotifyGrab)
// and a FocusIn (NotifyUngrab) afterwards, as core events or, where GDK reads input
// through XInput 2, as XI_FocusOut / XI_FocusIn. The window keeps the input focus all
// along, so these never reach GTK: the page is not blurred and nobody hears of a focus
// change. A real focus change during the grab (a shortcut that focuses another window)
// comes as NotifyWhileGrabbed, which GDK only applies at the grab's end, on the dropped
// NotifyUngrab event: it is passed on as an ordinary change instead.
//
// The mode field of a focus event, or null for any other event.
int* focus_mode(XEvent* event) {
  if (event->type == FocusIn || event->type == FocusOut) return &event->xfocus.mode;
  if (event->type != GenericEvent) return nullptr;
  static int xi_opcode = [&] {
    int opcode = -1, first_event = 0, first_error = 0;
    return XQueryExtension(event->xcookie.display, "XInputExtension", &opcode, &first_event, &first_error) ? opcode
                                                                                                           : -1;
  }();
  XGenericEventCookie& cookie = event->xcookie;
  if (cookie.extension != xi_opcode || !cookie.data || (cookie.evtype != XI_FocusIn && cookie.evtype != XI_FocusOut))
    return nullptr;
  return &static_cast<XIFocusInEvent*>(cookie.data)->mode;
}

// The core and XInput 2 modes share their values (Normal 0, Grab 1, Ungrab 2, WhileGrabbed 3).
static_assert(NotifyGrab == XINotifyGrab && NotifyUngrab == XINotifyUngrab && NotifyNormal == XINotifyNormal &&
              NotifyWhileGrabbed == XINotifyWhileGrabbed);

GdkFilterReturn filter_grab_focus_changes(GdkXEvent* native, GdkEvent*, gpointer) {
  int* mode = focus_mode(static_cast<XEvent*>(native));
  if (!mode) return GDK_FILTER_CONTINUE;
  if (*mode == NotifyGrab || *mode == NotifyUngrab) return GDK_FILTER_REMOVE;
  if (*mode == NotifyWhileGrabbed) *mode = NotifyNormal;
  return GDK_FILTER_CONTINUE;
}

// Whether the window is on every desktop: a manager may say so by the state, or by the
// desktop number 0xFFFFFFFF alone (openbox does).
bool on_all_desktops(GdkWindow* gdk) {
  if (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_STICKY) return true;
  if (!GDK_IS_X11_WINDOW(gdk)) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  Atom desktop = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk), "_NET_WM_DESKTOP");
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool all = false;
  if (XGetWindowProperty(display, GDK_WINDOW_XID(gdk), desktop, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    all = format == 32 && n == 1 && (*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul) == 0xFFFFFFFFul;
    XFree(data);
  }
  return all;
}

}  // namespace

WebWindow::WebWindow(GtkBackend& backend, App& app, const WindowOptions& options)
    : backend_(backend), app_(&app), options_(options), always_on_top_(options.always_on_top) {}

void WebWindow::build() {
  const auto& o = options_;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, o.title.c_str());
  gtk_window_set_decorated(window_, o.decorations);
  gtk_window_set_deletable(window_, o.closable);
  gtk_window_set_keep_above(window_, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, o.skip_taskbar);
  gtk_window_set_accept_focus(window_, o.focusable);
  gtk_window_set_focus_on_map(window_, o.focus);
  if (o.visible_on_all_workspaces) gtk_window_stick(window_);

  int width = static_cast<int>(std::lround(o.inner_size.width));
  int height = static_cast<int>(std::lround(o.inner_size.height));
  gtk_window_set_resizable(window_, o.resizable);
  if (o.resizable) {
    gtk_window_set_default_size(window_, width, height);
  } else {
    // A window that cannot be resized takes its size from its request.
    gtk_widget_set_size_request(GTK_WIDGET(window_), width, height);
  }
  if (o.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(std::lround(o.min_inner_size->width));
    hints.min_height = static_cast<int>(std::lround(o.min_inner_size->height));
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.position) {
    double s = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    gtk_window_move(window_, to_logical(o.position->x, s), to_logical(o.position->y, s));
  } else if (o.center) {
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  }

  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }

  ucm_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm_, "ipc");
  std::string script = page_script(app_origin(backend_.scheme()), o.label);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm_, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  // The voice features start audio from shortcuts and timers, not only from clicks.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_.web_context(),
                                       "user-content-manager", ucm_, "settings", settings,
                                       "is-controlled-by-automation", backend_.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);  // kept until this object goes, so late signal disconnects stay valid
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(ucm_, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  backend_.view_created(view_, weak_from_this());

  if (!o.defer_load) load_page();
  gtk_widget_show(GTK_WIDGET(view_));
  if (o.visible) gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::load_page() {
  if (load_started_ || destroyed_ || !view_) return;
  load_started_ = true;
  webkit_web_view_load_uri(view_, url_for_app_path(backend_.scheme(), options_.url).c_str());
}

WebWindow::~WebWindow() {
  if (flush_source_) g_source_remove(flush_source_);
  if (ucm_) {
    g_signal_handlers_disconnect_by_data(ucm_, this);
    g_object_unref(ucm_);
  }
  if (window_) {
    // The app is tearing down or has already forgotten us: no callbacks into it now.
    if (view_) {
      g_signal_handlers_disconnect_by_data(view_, this);
      backend_.view_gone(view_);
    }
    g_signal_handlers_disconnect_by_data(window_, this);
    if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    if (view_) g_object_unref(view_);
  }
}

// --- GTK signals

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE keeps the window; FALSE lets GTK destroy it.
  return static_cast<WebWindow*>(self)->close_handler_ && static_cast<WebWindow*>(self)->close_handler_() ? TRUE
                                                                                                          : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  if (self->view_) {
    g_signal_handlers_disconnect_by_data(self->view_, self);
    self->backend_.view_gone(self->view_);
  }
  if (self->ucm_) g_signal_handlers_disconnect_by_data(self->ucm_, self);
  self->inflight_.clear();
  self->parked_.clear();
  self->pending_.clear();
  // The app may hold the last reference: keep this object alive to the end of the handler.
  auto keep = self->shared_from_this();
  if (self->app_) self->app_->forget_window(self->options_.label);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->focus_handler_) w->focus_handler_(true);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->focus_handler_) w->focus_handler_(false);
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    w->minimized_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // While hidden the manager clears the states of the unmapped window; that is no change
  // of the setting.
  if ((event->changed_mask & GDK_WINDOW_STATE_ABOVE) && gtk_widget_get_visible(GTK_WIDGET(w->window_)))
    w->always_on_top_ = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<WebWindow*>(self);
  if (w->requested_position_) {
    // Settled once the server has the asked-for place; a configure elsewhere with no move
    // asked for since the last one is the window manager's own choice, which then stands.
    if (w->reported_outer_position() == *w->requested_position_ || !w->moved_since_configure_)
      w->requested_position_.reset();
  }
  w->moved_since_configure_ = false;
  return FALSE;
}

void WebWindow::on_realize(GtkWidget* widget, gpointer) {
  if (GdkWindow* gdk = gtk_widget_get_window(widget); gdk && GDK_IS_X11_WINDOW(gdk))
    gdk_window_add_filter(gdk, filter_grab_focus_changes, nullptr);
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_allowed_navigation(self->backend_.scheme(), uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log::warn(cat("refused navigation to ", uri ? uri : "(none)"));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_FINISHED && self->loaded_handler_) {
    auto keep = self->shared_from_this();  // the handler may close this window
    auto handler = self->loaded_handler_;
    handler();
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A new document: calls and parked replies of the previous one can no longer be
  // answered there (its bridge is gone). Queued events go to the new document, whose
  // bridge exists from now on.
  self->inflight_.clear();
  self->parked_.clear();
  self->page_ready_ = true;
  // Nothing meant for the app reaches a page of another origin.
  if (!is_app_uri(self->backend_.scheme(), webkit_web_view_get_uri(self->view_))) self->pending_.clear();
  if (!self->pending_.empty()) self->schedule_flush();
  if (self->app_) self->app_->document_started(self->options_.label);
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page (or WebDriver) asked to close: the window's close handler decides, as for the
// window manager's close button (the dashboard only hides).
void WebWindow::on_view_close(WebKitWebView*, gpointer self) { static_cast<WebWindow*>(self)->close(); }

gboolean WebWindow::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
  // The microphone for the page's own voice input: audio only (no camera, no screen or window
  // capture), and only for the app's own pages.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_audio_device(media) &&
        !webkit_user_media_permission_is_for_video_device(media) &&
        !webkit_user_media_permission_is_for_display_device(media) &&
        is_app_uri(static_cast<WebWindow*>(self)->backend_.scheme(), webkit_web_view_get_uri(view))) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

// --- the bridge

void WebWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  static_cast<WebWindow*>(self)->handle_message(message);
}

void WebWindow::handle_message(const std::string& text) {
  std::string duplicate;
  json message = parse_json_noting_duplicates(text, duplicate);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned() ||
      !message.contains("doc") || !message["doc"].is_string()) {
    log::warn("ignored a malformed bridge message");
    return;
  }
  auto page_id = message["id"].get<std::uint64_t>();
  auto doc = message["doc"].get<std::string>();
  if (!message.contains("cmd") || !message["cmd"].is_string()) {
    reply_directly(page_id, doc, false, "invalid command name");
    return;
  }
  auto command = message["cmd"].get<std::string>();
  // A record sent with a field twice is refused rather than read with one of the two
  // values (JSON.stringify never writes such text; a hand-made message may).
  if (!duplicate.empty()) {
    reply_directly(page_id, doc, false,
                   "invalid args for command `" + command + "`: duplicate field `" + duplicate + "`");
    return;
  }
  // The sender is this view; only the app's own pages may call anything.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!is_app_uri(backend_.scheme(), uri)) {
    reply_directly(page_id, doc, false,
                   "command " + command + " refused: only the application's own pages may call commands");
    return;
  }
  json args = message.contains("args") ? std::move(message["args"]) : json::object();
  auto id = next_call_++;
  inflight_[id] = {page_id, doc};
  std::weak_ptr<WebWindow> weak = weak_from_this();
  auto reply = [weak, id](bool ok, json value) {
    MainThread::post([weak, id, ok, value = std::move(value)] {
      if (auto self = weak.lock()) self->deliver_reply(id, ok, value);
    });
  };
  // Parts of an array answer sent ahead of it go through the same queue, so they come before it.
  auto parts = [weak, id](json value) {
    MainThread::post([weak, id, value = std::move(value)] {
      if (auto self = weak.lock()) self->deliver_parts(id, value);
    });
  };
  try {
    app_->dispatch(command, std::move(args), options_.label, std::move(reply), std::move(parts));
  } catch (const std::exception& e) {
    log::error(cat("dispatch of ", command, " failed: ", e.what()));
  }
}

void WebWindow::reply_directly(std::uint64_t page_id, const std::string& doc, bool ok, const json& value) {
  auto id = next_call_++;
  inflight_[id] = {page_id, doc};
  std::weak_ptr<WebWindow> weak = weak_from_this();
  // Through the main-thread queue like every other answer, so order is kept.
  MainThread::post([weak, id, ok, value] {
    if (auto self = weak.lock()) self->deliver_reply(id, ok, value);
  });
}

// The page script's entry point, called bare with a JSON argument and no guard around it:
// the engine reads a script of exactly this shape with its JSON parser instead of compiling
// it, which made a 16 MB reply settle 3-4x sooner (bench/conversations). The page script
// defines the function at document start in every page; where it is missing the call fails
// in that page alone.
constexpr std::string_view kDeliveryOpen = "window.__SHELL_IPC__([";
constexpr std::string_view kDeliveryClose = "]);";
// A script takes no more items once it holds this much: the web engine copies one long
// message at a cost that grows faster than its length, so 16 MB of rows in parts of 1 MiB
// reach the page about twice as fast as in one script (bench/conversations).
constexpr std::size_t kDeliveryScriptBytes = 1 << 20;

// The call as the page knows it: its id and document.
static std::string page_address(std::uint64_t page_id, const std::string& doc) {
  return std::to_string(page_id) + "," + to_json_text(doc);
}

static void append_bytes(std::string& script, const json& binary) {
  const auto& bytes = binary.get_binary();
  script.reserve(script.size() + bytes.size() + 1 + kDeliveryClose.size());
  script.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void WebWindow::append_parts(const std::string& address, const json& parts, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::string& script = next_item();
    script.append("[3,").append(address).append(",");
    append_bytes(script, parts[i]);
    script.append("]");
  }
}

void WebWindow::deliver_parts(std::uint64_t id, const json& parts) {
  auto it = inflight_.find(id);
  if (it == inflight_.end() || destroyed_ || !is_raw_json_array_parts(parts)) return;
  append_parts(page_address(it->second.page_id, it->second.doc), parts, parts.size());
}

void WebWindow::deliver_reply(std::uint64_t id, bool ok, const json& value) {
  auto it = inflight_.find(id);
  if (it == inflight_.end() || destroyed_) return;  // the document that asked is gone
  Inflight call = std::move(it->second);
  inflight_.erase(it);
  const std::string address = page_address(call.page_id, call.doc);
  const char* status = ok ? "true" : "false";
  // Rows already written as JSON (a select's reply, many megabytes) go from their own bytes
  // straight into the script: one copy on the main thread instead of two. Rows in parts go
  // a part an item ([3, id, doc, elements]), the last part as the reply itself.
  const bool parts = is_raw_json_array_parts(value);
  const bool raw = parts || is_raw_json(value);
  std::size_t size = 0;
  std::string value_text;
  if (parts)
    for (const auto& part : value) size += part.get_binary().size();
  else if (raw)
    size = value.get_binary().size();
  else {
    value_text = to_json_text(value);
    size = value_text.size();
  }
  if (size > backend_.large_reply_threshold()) {
    std::string token = random_token();
    parked_[token] = raw ? to_json_text(value) : std::move(value_text);
    enqueue("[2," + address + "," + status + "," + to_json_text(token) + "]");
    return;
  }
  if (parts) append_parts(address, value, value.size() - 1);
  std::string& script = next_item();
  script.append("[0,").append(address).append(",").append(status).append(",");
  if (parts)
    append_bytes(script, value.back());
  else if (raw)
    append_bytes(script, value);
  else
    script.append(value_text);
  script.append("]");
}

void WebWindow::deliver_event(const std::string& name, const json& payload) {
  // Only the app's own pages hear events; a reply always goes to the page that asked.
  if (destroyed_ || (page_ready_ && !is_app_uri(backend_.scheme(), webkit_web_view_get_uri(view_)))) return;
  enqueue("[1," + to_json_text(name) + "," + to_json_text(payload) + "]");
}

std::optional<std::string> WebWindow::take_parked_reply(const std::string& token) {
  auto it = parked_.find(token);
  if (it == parked_.end()) return std::nullopt;
  std::string body = std::move(it->second);
  parked_.erase(it);
  return body;
}

std::string& WebWindow::next_item() {
  if (pending_.empty() || pending_.back().size() >= kDeliveryScriptBytes)
    pending_.emplace_back(kDeliveryOpen);
  else
    pending_.back().push_back(',');
  if (page_ready_) schedule_flush();
  return pending_.back();
}

void WebWindow::enqueue(std::string_view item) { next_item().append(item); }

void WebWindow::schedule_flush() {
  if (flush_source_) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WebWindow*>(data);
        self->flush_source_ = 0;
        self->flush();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  flush_source_ = g_source_attach(source, nullptr);
  g_source_unref(source);
}

void WebWindow::flush() {
  if (pending_.empty() || destroyed_ || !view_) return;
  auto scripts = std::move(pending_);
  pending_.clear();
  for (auto& script : scripts) {
    script.append(kDeliveryClose);
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

// --- window operations

double WebWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1.0; }
double WebWindow::scale_factor() const { return scale(); }

void WebWindow::show() {
  if (destroyed_) return;
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) {
    if (hidden_position_) set_position(*hidden_position_);
    hidden_position_.reset();
    // Asked for again on every map: the manager dropped them when the window was unmapped.
    // (The task bar and pager hints are properties of the window, which it keeps.)
    gtk_window_set_keep_above(window_, always_on_top_);
    if (sticky_) gtk_window_stick(window_);
  }
  gtk_widget_show(GTK_WIDGET(window_));
}

void WebWindow::hide() {
  if (destroyed_) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window_)) && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    hidden_position_ = outer_position();
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) sticky_ = on_all_desktops(gdk);
  }
  gtk_widget_hide(GTK_WIDGET(window_));
}

void WebWindow::set_focus() {
  if (destroyed_) return;
  // Outside a GDK event handler (a global shortcut, a command from the page) the request
  // carries the time of the user's latest input: without it the X server ignores a focus
  // change older than the last one and a window manager may refuse it as focus stealing.
  guint32 time = gtk_get_current_event_time();
  if (time == GDK_CURRENT_TIME) time = backend_.user_time();
  gtk_window_present_with_time(window_, time);
}

void WebWindow::minimize() {
  if (!destroyed_) gtk_window_iconify(window_);
}

void WebWindow::unminimize() {
  if (!destroyed_) gtk_window_deiconify(window_);
}

bool WebWindow::is_visible() const { return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool WebWindow::is_focused() const { return !destroyed_ && gtk_window_is_active(window_); }

PhysicalPosition WebWindow::outer_position() const {
  if (destroyed_) return {};
  if (requested_position_) return *requested_position_;
  return reported_outer_position();
}

PhysicalPosition WebWindow::reported_outer_position() const {
  double s = scale();
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return {static_cast<int>(frame.x * s), static_cast<int>(frame.y * s)};
  }
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  return {static_cast<int>(x * s), static_cast<int>(y * s)};
}

PhysicalPosition WebWindow::inner_position() const {
  if (destroyed_) return {};
  double s = scale();
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return {static_cast<int>(x * s), static_cast<int>(y * s)};
  }
  return outer_position();
}

PhysicalSize WebWindow::inner_size() const {
  if (destroyed_) return {};
  double s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {static_cast<std::uint32_t>(std::max(0, w) * s), static_cast<std::uint32_t>(std::max(0, h) * s)};
}

PhysicalSize WebWindow::outer_size() const {
  if (destroyed_) return {};
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)); gdk && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    double s = scale();
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    // Until a reparenting window manager has sized its frame, the extents are the frame's
    // first size (1x1): never less than the window itself.
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return {static_cast<std::uint32_t>(std::max({0, frame.width, w}) * s),
            static_cast<std::uint32_t>(std::max({0, frame.height, h}) * s)};
  }
  return inner_size();
}

void WebWindow::set_position(PhysicalPosition p) {
  if (destroyed_) return;
  requested_position_ = p;
  moved_since_configure_ = true;
  double s = scale();
  gtk_window_move(window_, to_logical(p.x, s), to_logical(p.y, s));
}

void WebWindow::set_size(PhysicalSize size) {
  double s = scale();
  set_size(LogicalSize{size.width / s, size.height / s});
}

void WebWindow::set_size(LogicalSize size) {
  if (destroyed_) return;
  int w = std::max(1, static_cast<int>(std::lround(size.width)));
  int h = std::max(1, static_cast<int>(std::lround(size.height)));
  if (!gtk_window_get_resizable(window_)) gtk_widget_set_size_request(GTK_WIDGET(window_), w, h);
  gtk_window_resize(window_, w, h);
}

std::optional<Monitor> WebWindow::current_monitor() const {
  if (destroyed_) return std::nullopt;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkMonitor* monitor = nullptr;
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
    monitor = gdk_display_get_monitor_at_window(display, gdk);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::nullopt;
  for (const auto& m : backend_.available_monitors()) {
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int s = gdk_monitor_get_scale_factor(monitor);
    if (m.position.x == g.x * s && m.position.y == g.y * s) return m;
  }
  return std::nullopt;
}

void WebWindow::set_always_on_top(bool on) {
  if (destroyed_) return;
  always_on_top_ = on;
  gtk_window_set_keep_above(window_, on);
}

void WebWindow::set_skip_taskbar(bool skip) {
  if (destroyed_) return;
  gtk_window_set_skip_taskbar_hint(window_, skip);
  gtk_window_set_skip_pager_hint(window_, skip);
}

void WebWindow::set_content_protected(bool on) {
  if (on) throw Error("X11 cannot keep a window out of screen capture: content protection is not available");
}

void WebWindow::start_dragging() {
  if (destroyed_) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, 1, x, y, gtk_get_current_event_time());
}

bool WebWindow::request_close() { return close_handler_ && close_handler_(); }

void WebWindow::close() {
  if (destroyed_) return;
  if (request_close()) return;
  destroy();
}

void WebWindow::destroy() {
  if (destroyed_) return;
  gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace shell::gtk::detail
