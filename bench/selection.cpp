// Area selection drawing in a real web view: a drag over the real selection overlay page, one
// pointer move per frame, from each move to the first frame whose box matches the pointer,
// against the earlier React-state-per-move page in the same run (target: one frame).
// The page is a separate Vite build of bench/selection (bench/run builds it first).
#include <filesystem>

#include "bench_common.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  auto files = bench::page_files(argc > 1 ? fs::path(argv[1]) : fs::path(BENCH_SELECTION_WEB_DIR), "selection");
  if (!files) return 1;
  bench::BenchApp bench(*files);
  auto* view = bench.open("main");
  if (!bench::load_page(view, "selection")) return 1;
  auto r =
      bench::must(pellaro::testing::run_js(view, "return await window.bench.run(200);", std::chrono::seconds(120)));
  auto get = [&r](const char* key) { return r[key].get<double>(); };
  std::printf("pointer move to the frame showing the box, 200 moves (ms median / p95; frames median / max)\n");
  std::printf("  state per move (baseline) : %6.1f / %6.1f ms; %.0f / %.0f frame(s)\n", get("baseline_ms_median"),
              get("baseline_ms_p95"), get("baseline_frames_median"), get("baseline_frames_max"));
  std::printf("  style writes (current)    : %6.1f / %6.1f ms; %.0f / %.0f frame(s)\n", get("current_ms_median"),
              get("current_ms_p95"), get("current_frames_median"), get("current_frames_max"));
  std::printf("  ratio current/baseline    : %.2f (median ms)\n", get("current_ms_median") / get("baseline_ms_median"));
  return 0;
}
