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

namespace {

using Clock = std::chrono::steady_clock;

/// Figures of one process from /proc/<pid>/smaps_rollup, in kB.
struct Usage {
  long pss = 0, pss_anon = 0, pss_file = 0, pss_shmem = 0, private_kb = 0;
  long peak_rss = 0;  // VmHWM from /proc/<pid>/status: the most it ever had resident
};

struct Process {
  pid_t pid;
  std::string name;
  Usage usage;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

Usage read_usage(pid_t pid) {
  Usage u;
  std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  std::getline(in, line);  // the address range
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    long kb = 0;
    fields >> key >> kb;
    if (key == "Pss:")
      u.pss = kb;
    else if (key == "Pss_Anon:")
      u.pss_anon = kb;
    else if (key == "Pss_File:")
      u.pss_file = kb;
    else if (key == "Pss_Shmem:")
      u.pss_shmem = kb;
    else if (key == "Private_Clean:" || key == "Private_Dirty:")
      u.private_kb += kb;
  }
  std::istringstream status(slurp("/proc/" + std::to_string(pid) + "/status"));
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) u.peak_rss = std::atol(line.c_str() + 6);
  return u;
}

pid_t parent_of(pid_t pid) {
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 1));
  char state;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

std::string name_of(pid_t pid) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) return exe.filename().string();
  std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
  return comm.substr(0, comm.find('\n'));
}

/// `root` and every process below it, in tree order.
std::vector<pid_t> tree_of(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid > 0) children.emplace(parent_of(pid), pid);
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
  }
  return out;
}

std::vector<Process> measure(pid_t root) {
  std::vector<Process> out;
  for (pid_t pid : tree_of(root)) {
    Usage u = read_usage(pid);
    if (u.pss > 0) out.push_back({pid, name_of(pid), u});  // sandbox launchers hold next to nothing
  }
  return out;
}

long total_pss(const std::vector<Process>& tree) {
  long sum = 0;
  for (const auto& p : tree) sum += p.usage.pss;
  return sum;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's stdout or stderr
};

Child spawn(const std::vector<std::string>& argv, int captured_fd) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], captured_fd);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

/// Reads the child's output until a line starts with `prefix`; false on its end or timeout.
bool wait_for_line(int fd, const std::string& prefix, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  std::string text;
  char buffer[4096];
  while (Clock::now() < deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tick{0, 100000};
    if (select(fd + 1, &set, nullptr, nullptr, &tick) <= 0) continue;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::fprintf(stderr, "the child ended before its ready line:\n%s\n", text.c_str()), false;
    text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t start = 0; start < text.size();) {
      if (text.compare(start, prefix.size(), prefix) == 0) return true;
      auto end = text.find('\n', start);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return false;
}

/// Ends the child and whatever it started, by pid: orphans come back to this process, which
/// is their subreaper.
void stop(const Child& child) {
  std::vector<pid_t> tree = tree_of(child.pid);
  for (auto sig : {SIGTERM, SIGKILL}) {
    for (pid_t pid : tree) kill(pid, sig);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    bool alive = true;
    while (alive && Clock::now() < deadline) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      alive = false;
      for (pid_t pid : tree) alive = alive || kill(pid, 0) == 0;
      if (alive) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!alive) break;
  }
  close(child.out);
}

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
