// Command round trip from the page: our bridge + dispatch against a bare script-message
// echo in the same view. Batches alternate between the two paths; each batch's mean per
// call is one sample (performance.now() is too coarse for single calls).
#include "bench_common.h"

int main() {
  bench::BenchApp bench;
  auto* view = bench.open("main");
  const int batches = 200, per_batch = 25;
  auto result = bench::must(pellaro::testing::run_js(view,
                                                     R"(
    const batches = )" + std::to_string(batches) + R"(, per = )" +
                                                         std::to_string(per_batch) + R"(;
    const shell = [], bare = [];
    const one = async (fn) => { const t0 = performance.now(); for (let i = 0; i < per; i++) await fn(); return (performance.now() - t0) / per; };
    for (let i = 0; i < 50; i++) { await window.__SHELL__.invoke("echo", {i}); await window.bareInvoke("echo", {i}); }
    for (let b = 0; b < batches; b++) {
      shell.push(await one(() => window.__SHELL__.invoke("echo", {b})));
      bare.push(await one(() => window.bareInvoke("echo", {b})));
    }
    return {shell, bare};)",
                                                     std::chrono::seconds(120)));
  auto s = bench::stats(bench::to_doubles(result["shell"]));
  auto b = bench::stats(bench::to_doubles(result["bare"]));
  std::printf("command round trip (%d batches x %d calls, ms per call)\n", batches, per_batch);
  std::printf("  bridge + dispatch : median %.3f  p99 %.3f\n", s.median, s.p99);
  std::printf("  bare echo         : median %.3f  p99 %.3f\n", b.median, b.p99);
  std::printf("  ratio bridge/bare : median %.2f  p99 %.2f\n", s.median / b.median, s.p99 / b.p99);
  return 0;
}
