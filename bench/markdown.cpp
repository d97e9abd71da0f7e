// Streamed-answer rendering in a real web view with the application's Markdown view: a 30 kB
// answer (tables, code, math) arriving as 2,000 "answer_delta" events, and 1 MB and 5 MB
// answers arriving in 64 KiB deltas, cut as the answer pipelines cut them (MAX_ANSWER_CHARS and
// the notice), each against rendering the final shown text once; and the time from one delta's
// emit to the frame that paints it. The events arrive faster than the page draws them, so
// "first chunk to last drawn" is the page's main-thread time for the stream.
// The page is a separate Vite build of bench/markdown (bench/run builds it first).
// BENCH_MARKDOWN_EVAL="<script>" runs one script in the page instead and prints its result (for
// profiling, e.g. 'return await window.bench.probe("prose", 100000)').
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_common.h"

namespace {
namespace fs = std::filesystem;

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

int main(int argc, char** argv) {
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_MARKDOWN_WEB_DIR);
  if (!fs::exists(dir / "index.html")) {
    std::fprintf(stderr, "no bench page in %s (bench/run builds it)\n", dir.c_str());
    return 1;
  }
  auto files = bench::read_tree(dir);
  files["/markdown.html"] = files["/index.html"];
  files.erase("/index.html");
  bench::BenchApp bench(files);
  auto* view = bench.open("main");
  webkit_web_view_load_uri(view, "pellaro://localhost/markdown.html");
  shell::MainThread::pump_until([] { return false; }, std::chrono::milliseconds(300));
  if (!pellaro::testing::wait_for_page(view) ||
      !bench::must(pellaro::testing::run_js(view, "return typeof window.bench === 'object';")).get<bool>()) {
    std::fprintf(stderr, "the Markdown bench page did not load\n");
    return 1;
  }
  if (const char* probe = std::getenv("BENCH_MARKDOWN_EVAL")) {
    auto value = bench::must(pellaro::testing::run_js(view, probe, std::chrono::seconds(900)));
    std::printf("%s\n", value.dump().c_str());
    return 0;
  }
  const int count = 2000;
  auto chunks =
      bench::must(pellaro::testing::run_js(view, "return window.bench.prepare(" + std::to_string(count) + ");"));
  const int sent = static_cast<int>(chunks.size());

  std::vector<double> streamed, once;
  for (int round = 0; round < 3; ++round) {
    // The page listens first; the events then arrive from a worker thread while run_js waits.
    bench::must(pellaro::testing::run_js(view, "await window.bench.arm(" + std::to_string(sent) + "); return 0;"));
    std::thread worker([&] {
      for (const auto& text : chunks) bench.app().emit("answer_delta", shell::json{{"text", text}});
    });
    auto result = pellaro::testing::run_js(view, "return await window.bench.streamed();", std::chrono::seconds(300));
    worker.join();
    streamed.push_back(bench::must(result).get<double>());
    once.push_back(bench::must(pellaro::testing::run_js(view, "return await window.bench.once();")).get<double>());
  }
  auto s = bench::stats(streamed);
  auto o = bench::stats(once);
  std::printf("30 kB answer in %d chunks (ms, median of 3)\n", sent);
  std::printf("  streamed, first chunk to last drawn : %.1f\n", s.median);
  std::printf("  final text rendered once            : %.1f\n", o.median);
  std::printf("  ratio streamed/once                 : %.2f\n", s.median / o.median);

  // Large answers: the cost of a chunk must not grow with the text already shown.
  for (const int size : {1000 * 1000, 5000 * 1000}) {
    const int deltas =
        bench::must(pellaro::testing::run_js(view, "return window.bench.prepareLarge(" + std::to_string(size) + ", " +
                                                       std::to_string(64 * 1024) + ");"))
            .get<int>();
    std::vector<std::string> big;
    for (int i = 0; i < deltas; ++i)
      big.push_back(
          bench::must(pellaro::testing::run_js(view, "return window.bench.largeChunk(" + std::to_string(i) + ");"))
              .get<std::string>());
    bench::must(pellaro::testing::run_js(view, "await window.bench.arm(" + std::to_string(deltas) + "); return 0;"));
    std::thread worker([&] {
      for (const auto& text : big) bench.app().emit("answer_delta", shell::json{{"text", text}});
    });
    auto result = pellaro::testing::run_js(view, "return await window.bench.streamed();", std::chrono::seconds(600));
    worker.join();
    const double streamed_ms = bench::must(result).get<double>();
    const double once_ms =
        bench::must(pellaro::testing::run_js(view, "return await window.bench.once();", std::chrono::seconds(600)))
            .get<double>();
    std::printf("%d MB answer in %d deltas of 64 KiB, shown cut to 1,000,000 characters (ms, one round)\n",
                size / 1000000, deltas);
    std::printf("  streamed, first chunk to last drawn : %.1f\n", streamed_ms);
    std::printf("  final text rendered once            : %.1f\n", once_ms);
    std::printf("  ratio streamed/once                 : %.2f (target: within 2)\n", streamed_ms / once_ms);
  }

  std::vector<double> latency, frames;
  for (int round = 0; round < 10; ++round) {
    bench::must(pellaro::testing::run_js(view, "await window.bench.armFirstPaint(); return 0;"));
    double emitted = epoch_ms();
    bench.app().emit("answer_delta", shell::json{{"text", "First words of the answer."}});
    auto result = pellaro::testing::run_js(view, "return await window.bench.firstPainted();", std::chrono::seconds(30));
    auto value = bench::must(result);
    latency.push_back(value["paintedAt"].get<double>() - emitted);
    frames.push_back(value["frames"].get<double>());
  }
  std::printf("first answer_delta emitted to painted (median of 10): %.1f ms, %.0f frame(s)\n",
              bench::stats(latency).median, bench::stats(frames).median);
  return 0;
}
