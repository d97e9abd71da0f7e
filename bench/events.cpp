// Event delivery to two windows: App::emit from a worker thread against the bare path (one
// script evaluation per event and window, posted from the same worker). Time from the
// first emit until both pages have counted every event.
#include <chrono>
#include <thread>

#include "bench_common.h"

namespace {
// Resets the page counters, emits from a worker, then pumps the main loop until every view has
// counted all events. An event counts once however many views receive it: 20000 events in 0.5 s
// give 40000.
double run_once(std::vector<WebKitWebView*> views, int count, bool bare, shell::App& app) {
  // The listener is registered once per page and looks up window.onEvent at each call, so a later
  // pass swaps the handler without counting events twice.
  for (auto* v : views)
    bench::must(pellaro::testing::run_js(v, R"(
      window.got = 0; window.inOrder = true;
      window.onEvent = (n) => { if (n !== window.got) window.inOrder = false; window.got++; };
      if (!window.subscribed) { window.subscribed = true; await window.__SHELL__.listen("bench", (e) => window.onEvent(e.payload)); }
      return 0;)"));
  auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    for (int i = 0; i < count; ++i) {
      if (!bare) {
        app.emit("bench", i);
      } else {
        // Captured by value because the loop's i is gone by the time the main thread, blocked in
        // join below, runs this.
        shell::MainThread::post([views, i] {
          std::string script = "window.onEvent(" + std::to_string(i) + ")";
          for (auto* v : views)
            webkit_web_view_evaluate_javascript(v, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
      }
    }
  });
  worker.join();
  bool done = shell::MainThread::pump_until(
      [&] {
        for (auto* v : views)
          if (pellaro::testing::run_js(v, "return window.got;").value != count) return false;
        return true;
      },
      std::chrono::seconds(120));
  // Read before the order check so that those scripts stay out of the time.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A full count with inOrder still true means the payloads were exactly 0 to count - 1.
  for (auto* v : views)
    if (!done || pellaro::testing::run_js(v, "return window.inOrder;").value != true) {
      std::fprintf(stderr, "events lost or out of order\n");
      std::exit(1);
    }
  return count / seconds;
}
}  // namespace

int main() {
  bench::BenchApp bench;
  std::vector<WebKitWebView*> views{bench.open("main"), bench.open("dashboard")};
  const int count = 20000, rounds = 5;
  // Warm-up for both paths; the rates are dropped.
  run_once(views, 2000, false, bench.app());
  run_once(views, 2000, true, bench.app());
  std::vector<double> shell_rates, bare_rates;
  for (int r = 0; r < rounds; ++r) {
    shell_rates.push_back(run_once(views, count, false, bench.app()));
    bare_rates.push_back(run_once(views, count, true, bench.app()));
  }
  auto s = bench::stats(shell_rates), b = bench::stats(bare_rates);
  std::printf("event delivery to two windows (%d events x %d rounds, events/s, median)\n", count, rounds);
  std::printf("  App::emit + bridge : %.0f\n", s.median);
  std::printf("  bare evaluate      : %.0f\n", b.median);
  std::printf("  ratio bridge/bare  : %.2f\n", s.median / b.median);
  return 0;
}
