// Large command results against fetching the same bytes from the app scheme in the same
// view, for replies of 1 to 3 MiB (a screenshot's size). Each reply goes both ways: as
// script text and parked under the scheme. The three ways run interleaved (one of each per
// round, the order rotating) so that load elsewhere on the machine hits them alike; the
// figures are medians with the quartiles as the spread.
#include <array>

#include "bench_common.h"

namespace {

constexpr int kRounds = 32;  // after two warm-up rounds

}  // namespace

int main() {
  const std::array<std::size_t, 4> sizes = {512 * 1024, 1024 * 1024, 2 * 1024 * 1024, 3 * 1024 * 1024};
  std::map<std::string, std::string> files;
  for (auto size : sizes) files["/big-" + std::to_string(size) + ".txt"] = std::string(size, 'A');
  bench::BenchApp bench(files);
  auto* view = bench.open("main");

  // One timed reply in the page, in milliseconds.
  auto once = [&](const std::string& expr, std::size_t size) {
    return bench::must(pellaro::testing::run_js(view, R"(
      const t0 = performance.now();
      const v = )" + expr + R"(;
      if (v.length !== )" + std::to_string(size) + R"() throw new Error("wrong length " + v.length);
      return performance.now() - t0;)",
                                                std::chrono::seconds(60)))
        .get<double>();
  };

  std::printf("large replies (ms per reply in the page; median [q1-q3] of %d interleaved rounds)\n", kRounds);
  std::printf("  %-9s %-22s %-22s %-22s %-8s %-8s\n", "size", "script text", "parked under scheme", "scheme fetch",
              "script/f", "parked/f");
  for (auto size : sizes) {
    const std::string invoke = "await window.__SHELL__.invoke('big', {size: " + std::to_string(size) + "})";
    const std::string fetch = "await (await fetch('/big-" + std::to_string(size) + ".txt')).text()";
    std::array<std::vector<double>, 3> runs;  // script, parked, fetch
    for (int round = 0; round < kRounds + 2; ++round) {
      for (int k = 0; k < 3; ++k) {
        int way = (round + k) % 3;
        double ms = 0;
        if (way == 2) {
          ms = once(fetch, size);
        } else {
          shell::gtk::set_large_reply_threshold(bench.app().backend(), way == 0 ? std::size_t{1} << 31 : 256 * 1024);
          ms = once(invoke, size);
        }
        if (round >= 2) runs[static_cast<std::size_t>(way)].push_back(ms);
      }
    }
    bench::Spread script = bench::spread(runs[0]), parked = bench::spread(runs[1]), fetched = bench::spread(runs[2]);
    auto cell = [](const bench::Spread& s) {
      char text[64];
      std::snprintf(text, sizeof text, "%.1f [%.1f-%.1f]", s.median, s.q1, s.q3);
      return std::string(text);
    };
    std::printf("  %-9s %-22s %-22s %-22s %-8.2f %-8.2f\n", (std::to_string(size / 1024) + " KiB").c_str(),
                cell(script).c_str(), cell(parked).c_str(), cell(fetched).c_str(), script.median / fetched.median,
                parked.median / fetched.median);
  }
  return 0;
}
