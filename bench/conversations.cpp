// The conversations page with 2,000 stored conversations of 20 messages each, in a real web
// view over the shell's SQL service: the time from a route change to the frame that paints
// the list (the windowed list: its first entries), and from one search keystroke to the frame
// that paints the filtered list.
// The baseline is `sqlite3 -json` running the store's two statements on the same database
// file (process start, the query and the JSON text read back through a pipe); the store's
// queries through the bridge, its whole read with the grouping, and the page's figures are
// ratios against it, measured round by round. The page is a separate Vite build of
// bench/conversations (bench/run builds it first).
#include <chrono>
#include <cstring>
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

/// ms for `sqlite3 -json` to print the rows of `queries` from `file`; the printed size in `bytes`.
double sqlite3_json_ms(const fs::path& file, const std::string& queries, std::size_t& bytes) {
  std::string path = file.string();
  const char* argv[] = {"sqlite3", "-json", "-readonly", path.c_str(), queries.c_str(), nullptr};
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                          nullptr, &status, &error);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
    std::fprintf(stderr, "sqlite3 -json failed: %s\n", error ? error->message : "non-zero exit");
    std::exit(1);
  }
  bytes = std::strlen(out);
  g_free(out);
  return ms;
}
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

  auto texts = bench::must(pellaro::testing::run_js(view, "return window.bench.queryTexts();"));
  std::string statements;
  for (const auto& text : texts) statements += text.get<std::string>() + ";\n";
  auto database = bench.app().app_config_dir() / "pellaro.db";

  // Rounds alternate between the baseline, the bare queries, the store and the page, so load
  // on the machine hits them all.
  std::vector<double> baseline, route, queries, store, narrow, widen;
  std::size_t baseline_bytes = 0;
  int matching = 0;
  int in_page = 0;  // entries in the page when the list is first painted
  for (int round = 0; round < kRounds; ++round) {
    baseline.push_back(sqlite3_json_ms(database, statements, baseline_bytes));
    auto q =
        bench::must(pellaro::testing::run_js(view, "return await window.bench.queries();", std::chrono::seconds(120)));
    if (q["conversations"].get<int>() != count.get<int>()) {
      std::fprintf(stderr, "the queries read %d conversations\n", q["conversations"].get<int>());
      return 1;
    }
    queries.push_back(q["ms"].get<double>());
    store.push_back(bench::must(pellaro::testing::run_js(view, "return await window.bench.store();",
                                                         std::chrono::seconds(120)))["ms"]
                        .get<double>());
    auto change = bench::must(
        pellaro::testing::run_js(view, "return await window.bench.routeChange();", std::chrono::seconds(180)));
    route.push_back(change["ms"].get<double>());
    in_page = change["inPage"].get<int>();
    auto s = bench::must(pellaro::testing::run_js(
        view, std::string("return await window.bench.search(") + shell::json(kNeedle).dump() + ");",
        std::chrono::seconds(120)));
    narrow.push_back(s["narrow"].get<double>());
    widen.push_back(s["widen"].get<double>());
    matching = s["expected"].get<int>();
  }
  auto b = bench::stats(baseline).median;
  auto q = bench::stats(queries).median;
  auto g = bench::stats(store).median;
  auto r = bench::stats(route).median;
  auto n = bench::stats(narrow).median;
  auto w = bench::stats(widen).median;
  std::printf("%d conversations of 20 messages (ms, median of %d; ratios against sqlite3 -json)\n", count.get<int>(),
              kRounds);
  std::printf("  sqlite3 -json of the store's statements      : %.1f  (%.1f MB of JSON)\n", b,
              static_cast<double>(baseline_bytes) / 1e6);
  std::printf("  store's SQL queries through the bridge       : %.1f  (ratio %.2f, target 1.3)\n", q, q / b);
  std::printf("  store's whole read (queries and grouping)    : %.1f  (ratio %.2f)\n", g, g / b);
  std::printf(
      "  route change to the list painted             : %.1f  (ratio %.2f, target 2; %d of the entries in the page)\n",
      r, r / b, in_page);
  std::printf("  keystroke to %4d matches painted            : %.1f  (ratio %.2f)\n", matching, n, n / b);
  std::printf("  keystroke back to all painted                : %.1f  (ratio %.2f)\n", w, w / b);
  return 0;
}
