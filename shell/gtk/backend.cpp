// The GTK backend: GTK set-up, the shared web context with its persistent data, the app
// scheme that serves the embedded assets (and parked large replies), WebDriver automation
// and the monitors.
#include "shell/gtk/backend.h"

#include <glib.h>

#include <cstring>

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/error.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/internal.h"
#include "shell/log.h"

// Last: Xlib's macros (None, Success, ...) clash with names in the headers above.
#include <gdk/gdkx.h>

namespace shell::gtk {
namespace detail {

namespace {
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}
}  // namespace

std::string app_origin(const std::string& scheme) { return scheme + "://localhost"; }

bool is_app_uri(const std::string& scheme, const char* uri) {
  if (!uri || scheme.empty()) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  const char* uri_scheme = g_uri_get_scheme(parsed);
  bool ok = uri_scheme && lower(uri_scheme) == lower(scheme) && host && lower(host) == "localhost" &&
            g_uri_get_port(parsed) == -1 && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ok;
}

bool is_allowed_navigation(const std::string& scheme, const char* uri) {
  if (!uri) return false;
  if (std::strcmp(uri, "about:blank") == 0 || std::strcmp(uri, "about:srcdoc") == 0) return true;
  if (g_str_has_prefix(uri, "blob:")) return is_app_uri(scheme, uri + 5);
  return is_app_uri(scheme, uri);
}

std::string url_for_app_path(const std::string& scheme, const std::string& path) {
  std::string rest = path;
  if (rest == "index.html" || rest == "/index.html") rest.clear();
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  return app_origin(scheme) + "/" + rest;
}

namespace {

// How often a web process reads its own memory footprint (see attach).
constexpr unsigned kWebProcessMemoryPollSeconds = 120;

// The body is handed over as it is (a string, or the decompressed bytes of an asset), never
// copied: WebKit reads it from memory that lives until the stream is done with it.
template <class Body>
void finish_with_body(WebKitURISchemeRequest* request, Body body, const std::string& mime, int status) {
  auto* heap = new Body(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<Body*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  // The same type as a header, so fetch() callers see it too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

GtkBackend::GtkBackend(bool automation, const std::string& product_name) : automation_(automation) {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    throw Error(std::string("no X display could be opened (DISPLAY=") + (display && *display ? display : "unset") +
                "); " + product_name + " needs an X11 display");
  }
}

GtkBackend::~GtkBackend() {
  if (context_) g_object_unref(context_);
}

void GtkBackend::attach(App& app) {
  scheme_ = app.context().config.scheme;
  if (scheme_.empty()) throw Error("the application context names no URI scheme for its pages");
  app_ = &app;
  auto base = app.app_data_dir() / "webview";
  std::string data_dir = base.string();
  std::string cache_dir = (base / "cache").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // Each web process measures its own memory footprint (a read of its whole smaps, tens of ms)
  // on this interval; the engine's 30 s default was the largest steady cost of an idle window.
  // The system-wide pressure monitor still tells the pages at once when memory runs short.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kWebProcessMemoryPollSeconds);
  context_ = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
  install_download_handler(context_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

std::shared_ptr<Window> GtkBackend::create_window(const WindowOptions& options) {
  if (!app_ || !context_) throw Error("the window backend is not attached to an application");
  if (options.content_protected)
    throw Error("X11 cannot keep a window out of screen capture: window `" + options.label + "` asks for it");
  auto window = std::make_shared<WebWindow>(*this, *app_, options);
  window->build();
  if (automation_) unclaimed_.push_back(window);
  return window;
}

void GtkBackend::view_created(WebKitWebView* view, std::weak_ptr<WebWindow> window) {
  views_[view] = std::move(window);
}

void GtkBackend::view_gone(WebKitWebView* view) { views_.erase(view); }

std::shared_ptr<WebWindow> GtkBackend::window_for_view(WebKitWebView* view) const {
  auto it = views_.find(view);
  return it == views_.end() ? nullptr : it->second.lock();
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_uri(self->scheme_, uri)) {
    finish_with_body(request, std::string("not found"), "text/plain", 404);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "/";
  static const std::string parked_prefix = "/__reply/";
  if (path.rfind(parked_prefix, 0) == 0) {
    // Only the view whose call produced the reply may read it, and only once.
    auto window = self->window_for_view(webkit_uri_scheme_request_get_web_view(request));
    auto body = window ? window->take_parked_reply(path.substr(parked_prefix.size())) : std::nullopt;
    if (!body) {
      finish_with_body(request, std::string("no such reply"), "text/plain", 404);
      return;
    }
    finish_with_body(request, std::move(*body), "application/json", 200);
    return;
  }
  const AssetTable* assets = self->app_ ? self->app_->context().assets : nullptr;
  if (!assets) {
    finish_with_body(request, std::string("no assets"), "text/plain", 404);
    return;
  }
  ServedAsset served = serve_asset(*assets, path);
  finish_with_body(request, std::move(served.body), served.mime_type, 200);
}

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  if (self->app_) {
    const auto& config = self->app_->context().config;
    webkit_application_info_set_name(info, config.product_name.c_str());
    webkit_application_info_set_version(info, config.semver.major, config.semver.minor, config.semver.patch);
  }
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkBackend::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<GtkBackend*>(data);
  // The app's own windows are the session's first browsing contexts, in creation order;
  // a driver that asks for more gets fresh windows showing the app.
  while (!self->unclaimed_.empty()) {
    auto window = self->unclaimed_.front().lock();
    self->unclaimed_.pop_front();
    if (window && window->web_view()) return window->web_view();
  }
  if (!self->app_) return nullptr;
  WindowOptions options;
  options.label = "webdriver-" + std::to_string(++self->automation_windows_);
  options.title = options.label;
  try {
    auto window = self->app_->create_window(options);
    self->unclaimed_.clear();
    return static_cast<WebKitWebView*>(web_view_of(*window));
  } catch (const std::exception& e) {
    log::error(cat("WebDriver window could not be created: ", e.what()));
    return nullptr;
  }
}

std::vector<Monitor> GtkBackend::available_monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int s = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    Monitor m;
    m.name = model && *model ? model : "monitor-" + std::to_string(i);
    m.position = {g.x * s, g.y * s};
    m.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
    m.scale_factor = s;
    out.push_back(std::move(m));
  }
  return out;
}

void GtkBackend::sync() {
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
}

namespace {
// X server times are 32-bit milliseconds that wrap: a is later than b when a - b is positive
// as a signed 32-bit number.
bool later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }
}  // namespace

void GtkBackend::note_user_time(std::uint32_t time) {
  if (time != 0 && (shortcut_time_ == 0 || later(time, shortcut_time_))) shortcut_time_ = time;
}

std::uint32_t GtkBackend::user_time() const {
  std::uint32_t windows = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) windows = gdk_x11_display_get_user_time(display);
  if (windows == 0) return shortcut_time_;
  if (shortcut_time_ == 0) return windows;
  return later(shortcut_time_, windows) ? shortcut_time_ : windows;
}

std::optional<Monitor> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (!primary) return std::nullopt;
  int n = gdk_display_get_n_monitors(display);
  auto all = available_monitors();
  for (int i = 0; i < n && i < static_cast<int>(all.size()); ++i)
    if (gdk_display_get_monitor(display, i) == primary) return all[i];
  return std::nullopt;
}

}  // namespace detail

std::unique_ptr<WindowBackend> make_backend(const BackendOptions& options) {
  return std::make_unique<detail::GtkBackend>(options.automation, options.product_name);
}

void* web_view_of(const Window& window) {
  auto* w = dynamic_cast<const detail::WebWindow*>(&window);
  return w ? w->web_view() : nullptr;
}

void set_large_reply_threshold(WindowBackend& backend, std::size_t bytes) {
  if (auto* b = dynamic_cast<detail::GtkBackend*>(&backend)) b->set_large_reply_threshold(bytes);
}

}  // namespace shell::gtk
