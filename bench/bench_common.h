// Shared pieces of the benchmarks: an application on the real GTK backend with a fixture
// page and a few commands, a bare script-message echo installed next to the bridge in the
// same view, and simple statistics.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "config/app_context.h"
#include "shell/app.h"
#include "shell/gtk/backend.h"
#include "tests/gtk/web_fixture.h"
#include "tests/support/test_app.h"

namespace bench {

using shell::json;

inline const char* kPage = R"(<!doctype html><html><body><p>bench</p><script>
  window.bareWaiters = new Map();
  window.bareNext = 0;
  window.__bareReply = (text) => {
    const id = JSON.parse(text).id;
    const done = window.bareWaiters.get(id);
    window.bareWaiters.delete(id);
    if (done) done(text);
  };
  window.bareInvoke = (cmd, args) => new Promise((resolve) => {
    const id = ++window.bareNext;
    window.bareWaiters.set(id, resolve);
    window.webkit.messageHandlers.bare.postMessage(JSON.stringify({id, cmd, args}));
  });
</script></body></html>)";

/// The application assembled and started as the executable does it (services, states, context,
/// GTK backend, windows, setup), for the start-up benches' children; `builder` outlives it.
inline std::unique_ptr<shell::App> start_assembled_app(shell::AppBuilder& builder) {
  pellaro::assemble(builder);
  auto app = builder.build(config::build_app_context(), shell::gtk::make_backend({}));
  builder.start(*app);
  return app;
}

/// Answers a custom-scheme request with `bytes` (the reference is taken) as `mime_type`.
inline void respond(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

struct Stats {
  double median = 0, p99 = 0, mean = 0;
};

inline Stats stats(std::vector<double> v) {
  Stats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, static_cast<std::size_t>(v.size() * 0.99))];
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  return s;
}

/// The median and the quartiles, for benchmarks that report a spread.
struct Spread {
  double median = 0, q1 = 0, q3 = 0;
};

inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double f) { return v[static_cast<std::size_t>(f * static_cast<double>(v.size() - 1) + 0.5)]; };
  return {at(0.5), at(0.25), at(0.75)};
}

/// Every file under `dir` by its path from there ("/index.html"), to serve as embedded assets.
inline std::map<std::string, std::string> read_tree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream body;
    body << in.rdbuf();
    files["/" + std::filesystem::relative(entry.path(), dir).generic_string()] = body.str();
  }
  return files;
}

inline std::vector<double> to_doubles(const json& j) {
  std::vector<double> out;
  for (const auto& x : j) out.push_back(x.get<double>());
  return out;
}

/// A bare echo beside the bridge: the page's message comes straight back by script.
inline void install_bare_echo(WebKitWebView* view) {
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  g_signal_connect(ucm, "script-message-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::string script = "window.__bareReply(" + json(std::string(text)).dump() + ")";
                     g_free(text);
                     webkit_web_view_evaluate_javascript(static_cast<WebKitWebView*>(data), script.c_str(), -1, nullptr,
                                                         nullptr, nullptr, nullptr, nullptr);
                   }),
                   view);
}

class BenchApp {
 public:
  /// `extend` registers more of the application (services, states) before the build;
  /// `more` answers commands after the bench's own (for instance the application's table).
  explicit BenchApp(std::map<std::string, std::string> extra_files = {},
                    const std::function<void(shell::AppBuilder&)>& extend = {},
                    std::function<bool(shell::App&, const shell::Invoke&)> more = nullptr) {
    if (!std::getenv("DISPLAY")) {
      std::fprintf(stderr, "needs an X display (DISPLAY is not set)\n");
      std::exit(2);
    }
    extra_files["/index.html"] = kPage;
    assets_ = std::make_unique<pellaro::testing::FixtureAssets>(extra_files);
    auto context = config::build_app_context();
    context.config.windows.clear();
    context.assets = &assets_->table();
    shell::AppBuilder builder;
    builder.invoke_handler([more = std::move(more)](shell::App& app, const shell::Invoke& call) {
      if (call.command() == "echo")
        call.resolve(call.args());
      else if (call.command() == "big")
        call.resolve(std::string(call.args().value("size", 0), 'A'));
      else
        return more && more(app, call);
      return true;
    });
    if (extend) extend(builder);
    app_ = builder.build(std::move(context), shell::gtk::make_backend({}));
  }
  shell::App& app() { return *app_; }

  WebKitWebView* open(const std::string& label, shell::LogicalSize size = {400, 300}) {
    shell::WindowOptions options;
    options.label = label;
    options.inner_size = size;
    auto window = app_->create_window(options);
    auto* view = static_cast<WebKitWebView*>(shell::gtk::web_view_of(*window));
    install_bare_echo(view);
    if (!pellaro::testing::wait_for_page(view)) {
      std::fprintf(stderr, "the bench page did not load\n");
      std::exit(1);
    }
    return view;
  }

 private:
  pellaro::testing::TempHome home_;
  std::unique_ptr<pellaro::testing::FixtureAssets> assets_;
  std::unique_ptr<shell::App> app_;
};

inline json must(const pellaro::testing::JsResult& r) {
  if (!r.ok) {
    std::fprintf(stderr, "page script failed: %s\n", r.error.c_str());
    std::exit(1);
  }
  return r.value;
}

/** A bench page's web build in `dir`, served as /<name>.html; none (with a line) when it is not built. */
inline std::optional<std::map<std::string, std::string>> page_files(const std::filesystem::path& dir,
                                                                    const std::string& name) {
  if (!std::filesystem::exists(dir / "index.html")) {
    std::fprintf(stderr, "no bench page in %s (bench/run builds it)\n", dir.c_str());
    return std::nullopt;
  }
  auto files = read_tree(dir);
  files["/" + name + ".html"] = files["/index.html"];
  files.erase("/index.html");
  return files;
}

/** Loads /<name>.html in `view`; true once the page has set up its `window.bench`. */
inline bool load_page(WebKitWebView* view, const std::string& name) {
  webkit_web_view_load_uri(view, ("pellaro://localhost/" + name + ".html").c_str());
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  if (pellaro::testing::wait_for_page(view) &&
      must(pellaro::testing::run_js(view, "return typeof window.bench === 'object';")).get<bool>())
    return true;
  std::fprintf(stderr, "the %s bench page did not load\n", name.c_str());
  return false;
}

}  // namespace bench
