// A benchmark's child programs: starting one, reading its ready line, its process tree and each
// process's memory (from /proc), and ending it with everything it started.
#pragma once
#include <signal.h>
#include <sys/select.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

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

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline Usage read_usage(pid_t pid) {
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

inline pid_t parent_of(pid_t pid) {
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

inline std::string name_of(pid_t pid) {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) return exe.filename().string();
  std::string comm = slurp("/proc/" + std::to_string(pid) + "/comm");
  return comm.substr(0, comm.find('\n'));
}

/// `root` and every process below it, in tree order.
inline std::vector<pid_t> tree_of(pid_t root) {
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

/// The processes of the tree below `root` that hold memory, in tree order.
inline std::vector<Process> measure(pid_t root) {
  std::vector<Process> out;
  for (pid_t pid : tree_of(root)) {
    Usage u = read_usage(pid);
    if (u.pss > 0) out.push_back({pid, name_of(pid), u});  // sandbox launchers hold next to nothing
  }
  return out;
}

inline long total_pss(const std::vector<Process>& tree) {
  long sum = 0;
  for (const auto& p : tree) sum += p.usage.pss;
  return sum;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's stdout or stderr
};

inline Child spawn(const std::vector<std::string>& argv, int captured_fd) {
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

/// Reads the child's output until a line starts with `prefix` and gives that line (without its
/// end); nothing on the output's end or a timeout.
inline std::optional<std::string> wait_for_line(int fd, const std::string& prefix, Clock::duration timeout) {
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
    if (n <= 0) {
      std::fprintf(stderr, "the child ended before its ready line:\n%s\n", text.c_str());
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t start = 0; start < text.size();) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) break;
      if (text.compare(start, prefix.size(), prefix) == 0) return text.substr(start, end - start);
      start = end + 1;
    }
  }
  return std::nullopt;
}

/// Ends the child and whatever it started, by pid: orphans come back to this process, which
/// is their subreaper.
inline void stop(const Child& child) {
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

}  // namespace bench
