// Memory: the proportional set size (PSS) of the application with its two windows shown,
// signed out and idle, against bench_memory_bare (plain WebKitGTK showing the same two
// pages from the same web build), each summed over the process and all its descendants
// (network and web processes). The two run one after the other, never side by side, so
// neither shares the other's pages; each run gets a fresh HOME.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "bench_common.h"
#include "proc_tree.h"

namespace {

using bench::Child;
using bench::measure;
using bench::Process;
using bench::spawn;
using bench::stop;
using bench::total_pss;
using bench::tree_of;
using bench::wait_for_line;
using Clock = std::chrono::steady_clock;

/// Starts the program, waits for its ready line, then until its total PSS has settled (the
/// last samples within 1% of each other), and measures.
std::vector<Process> run_once(const std::vector<std::string>& argv, int captured_fd, const std::string& ready) {
  pellaro::testing::TempHome home;
  Child child = spawn(argv, captured_fd);
  if (child.pid < 0) return {};
  std::vector<Process> tree;
  if (wait_for_line(child.out, ready, std::chrono::seconds(60))) {
    std::vector<long> samples;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      tree = measure(child.pid);
      samples.push_back(total_pss(tree));
      if (samples.size() < 6) continue;
      auto [low, high] = std::minmax_element(samples.end() - 6, samples.end());
      if (*high - *low <= *high / 100) break;
    }
  }
  stop(child);
  return tree;
}

double mb(long kb) { return static_cast<double>(kb) / 1024.0; }

/// Per-process figures by role: the n-th process of a name (in tree order) across rounds.
struct Summary {
  std::vector<std::pair<std::string, std::vector<double>>> roles;
  std::vector<double> totals, privates, anons;

  void add(const std::vector<Process>& tree) {
    std::map<std::string, int> seen;
    long priv = 0, anon = 0;
    for (const auto& p : tree) {
      int n = seen[p.name]++;
      std::string role = n == 0 ? p.name : p.name + " #" + std::to_string(n + 1);
      auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& r) { return r.first == role; });
      if (it == roles.end()) it = roles.insert(roles.end(), {role, {}});
      it->second.push_back(mb(p.usage.pss));
      priv += p.usage.private_kb;
      anon += p.usage.pss_anon;
    }
    totals.push_back(mb(total_pss(tree)));
    privates.push_back(mb(priv));
    anons.push_back(mb(anon));
  }

  void print(const char* title) const {
    auto t = bench::spread(totals);
    std::printf("  %-28s %7.1f  [%.1f .. %.1f]\n", title, t.median, t.q1, t.q3);
    for (const auto& [role, values] : roles) {
      auto s = bench::spread(values);
      std::printf("    %-26s %7.1f  [%.1f .. %.1f]%s\n", role.c_str(), s.median, s.q1, s.q3,
                  values.size() < totals.size() ? "  (not in every round)" : "");
    }
    auto p = bench::spread(privates);
    std::printf("    %-26s %7.1f  [%.1f .. %.1f]\n", "(private, all processes)", p.median, p.q1, p.q3);
  }
};

void print_last(const char* title, const std::vector<Process>& tree) {
  std::printf("  %s, last round (MB): pss = anon + file + shmem, private, peak rss\n", title);
  for (const auto& p : tree)
    std::printf("    %-7d %-22s %7.1f = %6.1f + %6.1f + %5.1f  %7.1f  %7.1f\n", p.pid, p.name.c_str(), mb(p.usage.pss),
                mb(p.usage.pss_anon), mb(p.usage.pss_file), mb(p.usage.pss_shmem), mb(p.usage.private_kb),
                mb(p.usage.peak_rss));
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "needs an X display (DISPLAY is not set)\n");
    return 2;
  }
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  // The web and network processes outlive an application that was killed; they come back here.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The application shows both windows signed out; it says so on stderr once the bar's page
  // has sent its shortcuts. The bare program says so on stdout.
  const std::vector<std::string> app = {BENCH_MEMORY_APP};
  const std::vector<std::string> bare = {BENCH_MEMORY_BARE, BENCH_MEMORY_WEB_DIR};
  Summary ours, theirs;
  std::vector<double> ratios;
  std::vector<Process> last_ours, last_theirs;
  for (int i = 0; i < rounds; ++i) {
    last_ours = run_once(app, 2, "Updating shortcuts with");
    last_theirs = run_once(bare, 1, "loaded");
    if (last_ours.empty()) return std::fprintf(stderr, "the application did not come up\n"), 1;
    if (last_theirs.empty()) return std::fprintf(stderr, "the bare program did not come up\n"), 1;
    ours.add(last_ours);
    theirs.add(last_theirs);
    ratios.push_back(ours.totals.back() / theirs.totals.back());
  }
  std::printf("memory, two windows shown and idle: PSS (MB, median [q1 .. q3] of %d interleaved rounds)\n", rounds);
  ours.print("application");
  theirs.print("bare WebKitGTK");
  auto r = bench::spread(ratios);
  auto p = bench::spread(ours.privates), q = bench::spread(theirs.privates);
  std::printf("  ratio app/bare (PSS)       : %.2f  [%.2f .. %.2f]\n", r.median, r.q1, r.q3);
  std::printf("  ratio app/bare (private)   : %.2f\n", p.median / q.median);
  // File-backed pages are shared with every other process that maps the same libraries (other
  // WebKit programs on the machine lower both figures): the anonymous part does not move so.
  std::printf("  ratio app/bare (anon PSS)  : %.2f\n",
              bench::spread(ours.anons).median / bench::spread(theirs.anons).median);
  print_last("application", last_ours);
  print_last("bare WebKitGTK", last_theirs);
  return 0;
}
