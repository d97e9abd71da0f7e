// The conversations page with 2,000 stored conversations of 20 messages each, in a real web
// view over the shell's SQL service: the time from a route change to the frame that paints
// the whole list, and from one search keystroke to the frame that paints the filtered list,
// against the store's two SQL queries alone through the same bridge (what the page adds on
// top of reading the data). The page is a separate Vite build of bench/conversations
// (bench/run builds it first).
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench_common.h"
#include "db/migrations.h"
#include "shell/services/services.h"

namespace {
namespace fs = std::filesystem;

constexpr int kRounds = 5;
constexpr const char* kNeedle = "h";  // "hiring" and "launch": a fifth of the titles
}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_CONVERSATIONS_WEB_DIR);
  if (!fs::exists(dir / "index.html")) {
    std::fprintf(stderr, "no bench page in %s (bench/run builds it)\n", dir.c_str());
    return 1;
  }
  auto files = bench::read_tree(dir);
  files["/conversations.html"] = files["/index.html"];
  files.erase("/index.html");
  bench::BenchApp bench(files, [](shell::AppBuilder& builder) {
    builder.service(shell::services::make_sql_service(config::kDatabase, pellaro::db::migrations()));
  });
  // The dashboard's own label (its permissions) and about its size.
  auto* view = bench.open("dashboard", {1200, 800});
  webkit_web_view_load_uri(view, "pellaro://localhost/conversations.html");
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  if (!pellaro::testing::wait_for_page(view) ||
      !bench::must(pellaro::testing::run_js(view, "return typeof window.bench === 'object';")).get<bool>()) {
    std::fprintf(stderr, "the conversations bench page did not load\n");
    return 1;
  }
  auto count =
      bench::must(pellaro::testing::run_js(view, "return await window.bench.start();", std::chrono::seconds(300)));

  // Rounds alternate between the page and the bare queries, so load on the machine hits both.
  std::vector<double> route, queries, narrow, widen;
  int matching = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto q =
        bench::must(pellaro::testing::run_js(view, "return await window.bench.queries();", std::chrono::seconds(120)));
    if (q["conversations"].get<int>() != count.get<int>()) {
      std::fprintf(stderr, "the queries read %d conversations\n", q["conversations"].get<int>());
      return 1;
    }
    queries.push_back(q["ms"].get<double>());
    route.push_back(bench::must(pellaro::testing::run_js(view, "return await window.bench.routeChange();",
                                                         std::chrono::seconds(180)))
                        .get<double>());
    auto s = bench::must(pellaro::testing::run_js(
        view, std::string("return await window.bench.search(") + shell::json(kNeedle).dump() + ");",
        std::chrono::seconds(120)));
    narrow.push_back(s["narrow"].get<double>());
    widen.push_back(s["widen"].get<double>());
    matching = s["expected"].get<int>();
  }
  auto q = bench::stats(queries).median;
  auto r = bench::stats(route).median;
  auto n = bench::stats(narrow).median;
  auto w = bench::stats(widen).median;
  std::printf("%d conversations of 20 messages (ms, median of %d)\n", count.get<int>(), kRounds);
  std::printf("  store's SQL queries alone through the bridge : %.1f\n", q);
  std::printf("  route change to the whole list painted       : %.1f  (ratio %.2f)\n", r, r / q);
  std::printf("  keystroke to %4d matches painted            : %.1f  (ratio %.2f)\n", matching, n, n / q);
  std::printf("  keystroke back to all painted                : %.1f  (ratio %.2f)\n", w, w / q);
  return 0;
}
