// Shared pieces of the module benchmarks: wall and CPU clocks, a median of repeated runs,
// and the three-line report every benchmark prints (measured, baseline, ratio).
#pragma once
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/// CPU time of the whole process (every thread), in seconds.
inline double process_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// CPU time of the calling thread, in seconds.
inline double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/// CPU time (user + system) used so far by the children this process has waited for.
inline double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

/// Runs `once` (which returns seconds) `reps` times after one warm-up run; the median.
inline double median_seconds(int reps, const std::function<double()>& once) {
  once();
  std::vector<double> runs;
  for (int i = 0; i < reps; ++i) runs.push_back(once());
  return median(runs);
}

/// The report: the method in one line, then measured, baseline and measured/baseline.
inline void report(const std::string& title, const std::string& method, const std::string& measured_label,
                   double measured, const std::string& baseline_label, double baseline, const std::string& unit) {
  std::printf("%s\n", title.c_str());
  std::printf("  method:   %s\n", method.c_str());
  std::printf("  measured: %-44s %14.6g %s\n", measured_label.c_str(), measured, unit.c_str());
  std::printf("  baseline: %-44s %14.6g %s\n", baseline_label.c_str(), baseline, unit.c_str());
  std::printf("  ratio:    %-44s %14.4f\n", "measured / baseline", baseline != 0 ? measured / baseline : 0.0);
  std::fflush(stdout);
}

/// Turns a `perf record --control=fifo:CTL -D -1` on or off around the section worth
/// profiling, when PELLARO_BENCH_PERF_CTL names that control fifo; otherwise does nothing.
///   PELLARO_BENCH_PERF_CTL=/tmp/ctl perf record -D -1 --control=fifo:/tmp/ctl -g -- bench_module_x
inline void profile_section(bool on) {
  static std::FILE* ctl = [] {
    const char* path = std::getenv("PELLARO_BENCH_PERF_CTL");
    return path && *path ? std::fopen(path, "w") : nullptr;
  }();
  if (!ctl) return;
  std::fputs(on ? "enable\n" : "disable\n", ctl);
  std::fflush(ctl);
}

/// Keeps a value alive so the compiler cannot drop the work that produced it.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "g"(&value) : "memory");
}

}  // namespace bench
