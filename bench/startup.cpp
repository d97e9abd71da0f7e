// Start-up: exec to the "main" page's load finished, for the assembled application (the
// same steps as the executable: services, states, context, GTK backend, windows, setup)
// against a bare WebKitGTK window loading the same embedded page from the same scheme.
// The parent runs each child alternately; a child prints CLOCK_MONOTONIC at load finished.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "bench_common.h"
#include "config/embedded_assets.h"
#include "shell/assets.h"

namespace {

// CLOCK_MONOTONIC counts from one origin for all processes on the machine, so a time printed by a
// child can be subtracted from one taken in the parent.
long long now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// Stdout is a pipe here and so fully buffered, and _exit does not flush it: without the fflush the
// parent would read nothing. _exit also skips destructors and exit handlers, so teardown is not
// run.
void report_and_exit() {
  std::printf("%lld\n", now_ns());
  std::fflush(stdout);
  _exit(0);
}

void on_finished(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) report_and_exit();
}

// A successful run does not come back from the loop, because on_finished ends the process from
// inside it. Returning 1 prints no time, which run_child reports as -1.
int child_app() {
  shell::AppBuilder builder;
  auto app = bench::start_assembled_app(builder);
  auto main = app->get_window("main");
  if (!main) return 1;
  g_signal_connect(shell::gtk::web_view_of(*main), "load-changed", G_CALLBACK(on_finished), nullptr);
  return shell::MainThread::run_loop();
}

int child_bare() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "pellaro",
      [](WebKitURISchemeRequest* request, gpointer) {
        auto served = shell::serve_asset(config::embedded_assets(), webkit_uri_scheme_request_get_path(request));
        // The bytes move to the heap because the GBytes only points at them. Its free function
        // deletes the vector when the last reference goes, which can be after this callback has
        // returned.
        auto* body = new std::vector<std::uint8_t>(std::move(served.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
        bench::respond(request, bytes, served.mime_type.c_str());
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "pellaro");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 54);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_finished), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "pellaro://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Gives the milliseconds from just before fork to the time the child printed, or -1 if there was
// no output. For example, a start of 5000000000 and a printed 5250000000 give 250.
double run_child(const char* self, const char* mode) {
  int out[2];
  if (pipe(out) != 0) return -1;
  long long start = now_ns();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(self, self, mode, nullptr);
    _exit(127);
  }
  // While the parent held this write end, a child that died without printing would leave the read
  // below blocked, since the pipe would never reach its end.
  close(out[1]);
  char buf[64] = {};
  // One byte is held back so that the zero-filled buffer stays terminated for atoll.
  ssize_t n = read(out[0], buf, sizeof buf - 1);
  close(out[0]);
  int status = 0;
  // Waiting here also keeps runs from overlapping and competing for the machine.
  waitpid(pid, &status, 0);
  if (n <= 0) return -1;
  return (std::atoll(buf) - start) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child-app") == 0) return child_app();
  if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) return child_bare();
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (DISPLAY is not set)\n");
    return 2;
  }
  pellaro::testing::TempHome home;  // children inherit the temporary HOME and XDG folders
  const int rounds = 7;
  // These two results are dropped: they warm the file caches so the first counted round is not a
  // cold start.
  run_child(argv[0], "--child-app");
  run_child(argv[0], "--child-bare");
  std::vector<double> app, bare;
  for (int i = 0; i < rounds; ++i) {
    app.push_back(run_child(argv[0], "--child-app"));
    bare.push_back(run_child(argv[0], "--child-bare"));
  }
  // One failed run voids the whole measurement, as its -1 would otherwise enter the median as a
  // time.
  for (double v : app)
    if (v < 0) return std::fprintf(stderr, "the application child failed\n"), 1;
  for (double v : bare)
    if (v < 0) return std::fprintf(stderr, "the bare child failed\n"), 1;
  auto a = bench::stats(app), b = bench::stats(bare);
  std::printf("start-up, exec to main page load finished (ms, median of %d)\n", rounds);
  std::printf("  application      : %.0f\n", a.median);
  std::printf("  bare WebKitGTK   : %.0f\n", b.median);
  std::printf("  ratio app/bare   : %.2f\n", a.median / b.median);
  return 0;
}
