// A 3 MB command result against fetching the same bytes from the app scheme in the same
// view. The reply is measured both as script text and parked under the scheme.
#include "bench_common.h"

int main() {
  const std::size_t size = 3 * 1024 * 1024;
  bench::BenchApp bench({{"/big.txt", std::string(size, 'A')}});
  auto* view = bench.open("main");
  auto measure = [&](const std::string& expr) {
    return bench::must(pellaro::testing::run_js(view, R"(
      const out = [];
      for (let i = 0; i < 12; i++) {
        const t0 = performance.now();
        const v = )" + expr + R"(;
        if (v.length !== )" + std::to_string(size) + R"() throw new Error("wrong length " + v.length);
        out.push(performance.now() - t0);
      }
      return out.slice(2);)",
                                                std::chrono::seconds(120)));
  };
  std::string invoke = "await window.__SHELL__.invoke('big', {size: " + std::to_string(size) + "})";
  shell::gtk::set_large_reply_threshold(bench.app().backend(), std::size_t{1} << 31);
  auto as_script = bench::stats(bench::to_doubles(measure(invoke)));
  shell::gtk::set_large_reply_threshold(bench.app().backend(), 256 * 1024);
  auto parked = bench::stats(bench::to_doubles(measure(invoke)));
  auto fetched = bench::stats(bench::to_doubles(measure("await (await fetch('/big.txt')).text()")));
  std::printf("3 MiB reply (ms, median of 10)\n");
  std::printf("  reply as script text      : %.1f\n", as_script.median);
  std::printf("  reply parked under scheme : %.1f\n", parked.median);
  std::printf("  fetch from the app scheme : %.1f\n", fetched.median);
  std::printf("  ratio script/fetch        : %.2f\n", as_script.median / fetched.median);
  std::printf("  ratio parked/fetch        : %.2f\n", parked.median / fetched.median);
  return 0;
}
