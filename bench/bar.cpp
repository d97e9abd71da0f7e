// The bar against the floor of WebKitGTK: a bare window showing a minimal page (one empty
// input) through the same custom scheme.
//   (a) exec to the bar's input accepting a key, against exec to the minimal page's input
//       accepting one. Both children probe the same way: every 5 ms a script looks for the
//       first input, focuses it and reads its value; once focused, a real key press goes
//       through GTK into the web view; the time is taken when the value holds the key. With a
//       fresh HOME the bar shows its sign-in page, so its input is the e-mail field.
//   (b) each window's web process, idle (PSS settled), against the minimal page's web process.
// The application child is assembled in process, with the same steps as the executable. The
// bar's web process is told from the dashboard's by ending it (SIGUSR1 to the child) after
// the measurement and seeing which one goes. Children run alternately, never side by side.
//   bench_bar [rounds]
#include <glib-unix.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <ctime>

#include "bench_common.h"
#include "config/embedded_assets.h"
#include "proc_tree.h"
#include "shell/assets.h"

namespace {

constexpr const char* kWebProcess = "WebKitWebProcess";

long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// ---- the children ------------------------------------------------------------------------

constexpr const char* kProbe = R"((() => {
  const input = document.querySelector("input");
  if (!input) return "";
  if (document.activeElement !== input) input.focus();
  if (document.activeElement !== input) return "";
  if (!input.value.includes("k")) return "focused";
  // where the page's time went, in ms from its navigation start
  const nav = performance.getEntriesByType("navigation")[0] || {};
  return ["typed", nav.responseEnd, nav.domContentLoadedEventEnd, nav.loadEventEnd, performance.now()]
    .map((v) => (typeof v === "number" ? Math.round(v) : v)).join(" ");
})())";

struct Probe {
  WebKitWebView* view = nullptr;
  bool in_flight = false;
  bool focused = false;
  bool done = false;
};

// The marks on the way, for telling where the time goes: the page's load finished, the input
// first focused, the key in its value. Printed in one line once the key is in.
long long loaded_at = 0, focused_at = 0;

/// A key press and release of "k", as GTK would deliver them from the keyboard.
void press_key(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  gtk_widget_grab_focus(widget);
  GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n_keys = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_k, &keys, &n_keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_k;
    event->key.string = g_strdup("k");
    event->key.length = 1;
    event->key.hardware_keycode = n_keys > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  probe->in_flight = false;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  if (!value) return;  // no document yet
  gchar* text = jsc_value_to_string(value);
  if (std::strncmp(text, "typed", 5) == 0 && !probe->done) {
    probe->done = true;
    std::printf("typed %lld %lld %lld page%s\n", loaded_at, focused_at, now_ns(), text + 5);
    std::fflush(stdout);
  } else if (std::strcmp(text, "focused") == 0) {
    if (!probe->focused) focused_at = now_ns();
    probe->focused = true;
    press_key(probe->view);
  }
  g_free(text);
  g_object_unref(value);
}

gboolean probe_tick(gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (probe->done) return G_SOURCE_REMOVE;
  if (!probe->in_flight) {
    probe->in_flight = true;
    webkit_web_view_evaluate_javascript(probe->view, kProbe, -1, nullptr, nullptr, nullptr, on_probe, probe);
  }
  return G_SOURCE_CONTINUE;
}

void start_probe(WebKitWebView* view) {
  static Probe probe;
  probe.view = view;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED && loaded_at == 0) loaded_at = now_ns();
                   }),
                   nullptr);
  g_timeout_add(5, probe_tick, &probe);
  // SIGUSR1: end this view's web process, so the parent can tell which one it was
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer v) -> gboolean {
        webkit_web_view_terminate_web_process(static_cast<WebKitWebView*>(v));
        return G_SOURCE_CONTINUE;
      },
      view);
}

int child_app() {
  shell::AppBuilder builder;
  auto app = bench::start_assembled_app(builder);
  auto main = app->get_window("main");
  if (!main) return 1;
  start_probe(WEBKIT_WEB_VIEW(shell::gtk::web_view_of(*main)));
  return shell::MainThread::run_loop();
}

constexpr const char* kMinimalPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>minimal</title></head>"
    "<body style=\"background-color: transparent\"><input></body></html>";

int child_minimal() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "pellaro",
      [](WebKitURISchemeRequest* request, gpointer) {
        GBytes* bytes = g_bytes_new_static(kMinimalPage, std::strlen(kMinimalPage));
        bench::respond(request, bytes, "text/html");
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "pellaro");
  // the bar's shape: a transparent 600 x 54 window without decorations
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 54);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pellaro://localhost/");
  gtk_widget_show_all(window);
  start_probe(WEBKIT_WEB_VIEW(view));
  gtk_main();
  return 0;
}

// ---- the parent ---------------------------------------------------------------------------

struct Round {
  double loaded_ms = -1, focused_ms = -1, typed_ms = -1;
  // in the page, from its navigation start: document received, DOMContentLoaded handled (the main script has run), load
  // handled, key in the input
  std::vector<double> page_ms;
  // [0]: the probed window's web process, then the other; PSS and its anonymous part
  std::vector<std::pair<double, double>> web_mb;
};

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

std::vector<bench::Process> web_processes(const std::vector<bench::Process>& tree) {
  std::vector<bench::Process> out;
  for (const auto& p : tree)
    if (p.name == kWebProcess) out.push_back(p);
  return out;
}

/// Waits until the tree's total PSS has settled: the last six samples, half a second apart,
/// within 1% of each other (at most 30 s).
std::vector<bench::Process> settled(pid_t root) {
  std::vector<long> samples;
  std::vector<bench::Process> tree;
  auto deadline = bench::Clock::now() + std::chrono::seconds(30);
  while (bench::Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tree = bench::measure(root);
    samples.push_back(bench::total_pss(tree));
    if (samples.size() < 6) continue;
    auto [low, high] = std::minmax_element(samples.end() - 6, samples.end());
    if (*high - *low <= *high / 100) break;
  }
  return tree;
}

/// The pid among `web` whose process ended after SIGUSR1 to the child, or -1.
pid_t ended_after_signal(pid_t child, const std::vector<bench::Process>& web) {
  kill(child, SIGUSR1);
  auto deadline = bench::Clock::now() + std::chrono::seconds(5);
  while (bench::Clock::now() < deadline) {
    for (const auto& p : web)
      if (bench::read_usage(p.pid).pss == 0) return p.pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

Round run_round(const char* self, const char* mode, bool tell_apart) {
  Round round;
  long long start = now_ns();
  bench::Child child = bench::spawn({self, mode}, 1);
  if (child.pid < 0) return round;
  if (auto line = bench::wait_for_line(child.out, "typed ", std::chrono::seconds(60))) {
    long long loaded = 0, focused = 0, typed = 0;
    std::sscanf(line->c_str(), "typed %lld %lld %lld", &loaded, &focused, &typed);
    auto since_start = [&](long long ns) { return ns > 0 ? static_cast<double>(ns - start) / 1e6 : -1; };
    round.loaded_ms = since_start(loaded);
    round.focused_ms = since_start(focused);
    round.typed_ms = since_start(typed);
    std::istringstream page(line->substr(line->find(" page") + 5));
    for (double v; page >> v;) round.page_ms.push_back(v);
    auto web = web_processes(settled(child.pid));
    pid_t probed = tell_apart ? ended_after_signal(child.pid, web) : (web.empty() ? -1 : web.front().pid);
    if (probed < 0) {
      std::fprintf(stderr, "could not tell the probed window's web process (%zu web processes)\n", web.size());
      round.typed_ms = -1;
    } else {
      for (const auto& p : web)
        if (p.pid == probed)
          round.web_mb.insert(round.web_mb.begin(), {mb(p.usage.pss), mb(p.usage.pss_anon)});
        else
          round.web_mb.push_back({mb(p.usage.pss), mb(p.usage.pss_anon)});
    }
  }
  bench::stop(child);
  return round;
}

/// Figures of one kind across rounds.
struct Series {
  std::vector<double> values;
  bench::Spread spread() const { return bench::spread(values); }
};

void print_ms(const char* title, const Series& s) {
  auto v = s.spread();
  std::printf("  %-44s %7.0f  [%.0f .. %.0f]\n", title, v.median, v.q1, v.q3);
}

void print_mb(const char* title, const Series& pss, const Series& anon) {
  auto v = pss.spread();
  std::printf("  %-44s %7.1f  [%.1f .. %.1f]  anon %.1f\n", title, v.median, v.q1, v.q3, anon.spread().median);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0) return child_app();
  if (argc > 1 && std::strcmp(argv[1], "--child-minimal") == 0) return child_minimal();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (DISPLAY is not set)\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // the web and network processes outlive a child that was killed; they come back here
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pellaro::testing::TempHome home;  // children inherit the temporary HOME and XDG folders
  // one unmeasured round each first: the libraries and the web build in the page cache
  run_round(argv[0], "--child-app", false);
  run_round(argv[0], "--child-minimal", false);
  Series app_loaded, app_focused, app_typed, min_loaded, min_focused, min_typed;
  Series bar, bar_anon, dashboard, dashboard_anon, minimal, minimal_anon;
  std::vector<Series> app_page(4), min_page(4);
  for (int i = 0; i < rounds; ++i) {
    Round app = run_round(argv[0], "--child-app", true);
    Round least = run_round(argv[0], "--child-minimal", false);
    if (app.typed_ms < 0) return std::fprintf(stderr, "the application child failed\n"), 1;
    if (app.web_mb.size() != 2)
      return std::fprintf(stderr, "expected two web processes (bar, dashboard), saw %zu\n", app.web_mb.size()), 1;
    if (least.typed_ms < 0 || least.web_mb.empty()) return std::fprintf(stderr, "the minimal child failed\n"), 1;
    app_loaded.values.push_back(app.loaded_ms);
    app_focused.values.push_back(app.focused_ms);
    app_typed.values.push_back(app.typed_ms);
    for (std::size_t k = 0; k < app_page.size() && k < app.page_ms.size(); ++k)
      app_page[k].values.push_back(app.page_ms[k]);
    for (std::size_t k = 0; k < min_page.size() && k < least.page_ms.size(); ++k)
      min_page[k].values.push_back(least.page_ms[k]);
    min_loaded.values.push_back(least.loaded_ms);
    min_focused.values.push_back(least.focused_ms);
    min_typed.values.push_back(least.typed_ms);
    bar.values.push_back(app.web_mb[0].first);
    bar_anon.values.push_back(app.web_mb[0].second);
    dashboard.values.push_back(app.web_mb[1].first);
    dashboard_anon.values.push_back(app.web_mb[1].second);
    minimal.values.push_back(least.web_mb[0].first);
    minimal_anon.values.push_back(least.web_mb[0].second);
  }
  std::printf("bar, exec to its input accepting a key (ms, median [q1 .. q3] of %d alternating rounds)\n", rounds);
  print_ms("bar: page load finished", app_loaded);
  print_ms("bar: sign-in page's e-mail field focused", app_focused);
  print_ms("bar: key in the field", app_typed);
  print_ms("minimal page: load finished", min_loaded);
  print_ms("minimal page: input focused", min_focused);
  print_ms("minimal page: key in the input", min_typed);
  std::printf("  %-44s %7.2f  (target 1.3)\n", "ratio bar/minimal (key accepted)",
              app_typed.spread().median / min_typed.spread().median);
  std::printf("  in the page, ms from its navigation start (bar / minimal):\n");
  const char* page_marks[] = {"document received", "DOMContentLoaded done (main script run)", "load event done",
                              "key in the input"};
  for (std::size_t k = 0; k < app_page.size(); ++k) {
    if (app_page[k].values.empty() || min_page[k].values.empty()) continue;
    std::printf("    %-42s %7.0f / %.0f\n", page_marks[k], app_page[k].spread().median, min_page[k].spread().median);
  }
  std::printf("web process PSS, idle (MB, median [q1 .. q3]; anon: its anonymous part)\n");
  print_mb("bar window", bar, bar_anon);
  print_mb("dashboard window", dashboard, dashboard_anon);
  print_mb("minimal page", minimal, minimal_anon);
  std::printf("  %-44s %7.2f  (target 1.5)\n", "ratio bar/minimal (PSS)",
              bar.spread().median / minimal.spread().median);
  std::printf("  %-44s %7.2f\n", "ratio bar/minimal (anon)", bar_anon.spread().median / minimal_anon.spread().median);
  std::printf("  %-44s %7.2f\n", "ratio dashboard/minimal (PSS)", dashboard.spread().median / minimal.spread().median);
  return 0;
}
