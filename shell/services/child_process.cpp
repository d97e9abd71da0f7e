/*
 * Starts a program with fork and execve and turns a reported start failure into an exception.
 * start_child prepares arguments, environment and pipes, forks, then blocks on a status pipe until
 * the child writes why it failed or the write end closes. An exited child keeps its pid until reap
 * collects it, and wait_exited lets a caller notice the exit before that.
 */
#include "shell/services/child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "shell/error.h"

extern char** environ;

namespace shell::services {

Child start_child(const ChildSpec& spec) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto name = entry.substr(0, entry.find('='));
    // Inherited entries that spec.env overrides are left out, so the child gets one value: with
    // PATH=/bin inherited and PATH=/opt in spec.env, only PATH=/opt is passed.
    if (!spec.env.count(name)) env_text.push_back(entry);
  }
  for (const auto& [k, v] : spec.env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken only once env_text is complete, since a later push_back could reallocate it
  // and leave them dangling.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
  auto close_all = [&] {
    for (int fd : {out[0], out[1], err[0], err[1], status[0], status[1]})
      if (fd >= 0) ::close(fd);
  };
  if (::pipe2(status, O_CLOEXEC) != 0 ||
      (spec.capture_output && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0))) {
    int e = errno;
    close_all();
    throw Error(std::string("cannot create pipes: ") + std::strerror(e));
  }
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    close_all();
    if (devnull >= 0) ::close(devnull);
    throw Error(std::string("cannot start ") + spec.path + ": " + std::strerror(e));
  }
  if (pid == 0) {
    auto fail = [&](int stage) {
      int e = errno;
      // Stage 0 is descriptor setup, 1 the working directory and 2 the exec; the parent picks its
      // error text by it.
      int message[2] = {stage, e};
      ssize_t ignored = ::write(status[1], message, sizeof message);
      (void)ignored;
      ::_exit(127);
    };
    if (spec.own_process_group) ::setpgid(0, 0);
    // A parent that is already gone cannot send the signal any more.
    if (spec.end_with_parent && (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)) ::_exit(127);
    if (devnull >= 0 && ::dup2(devnull, 0) < 0) fail(0);
    // dup2 clears close-on-exec on the copies, so descriptors 1 and 2 survive the exec while the
    // pipe originals do not.
    if (spec.capture_output && (::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0)) fail(0);
    if (spec.cwd && ::chdir(spec.cwd->c_str()) != 0) fail(1);
    // Close everything else except the status pipe (close-on-exec reports success).
    unsigned keep = static_cast<unsigned>(status[1]);
    // With the status pipe at 7 this closes 3 to 6 and the next call everything from 8; at 3
    // nothing lies below it.
    if (keep > 3) ::close_range(3, keep - 1, 0);
    ::close_range(keep + 1, ~0U, 0);
    ::execve(spec.path.c_str(), argv.data(), envp.data());
    fail(2);
  }
  // Both sides set the group, so it exists whichever runs first.
  if (spec.own_process_group) ::setpgid(pid, pid);
  if (devnull >= 0) ::close(devnull);
  ::close(status[1]);
  // The parent's write end must be closed before the read below, which would otherwise never see
  // end of file; -1 stops close_all from closing that number again.
  status[1] = -1;
  if (spec.capture_output) {
    ::close(out[1]);
    ::close(err[1]);
    out[1] = err[1] = -1;
  }
  int message[2] = {0, 0};
  ssize_t n;
  do n = ::read(status[0], message, sizeof message);
  while (n < 0 && errno == EINTR);
  ::close(status[0]);
  status[0] = -1;
  if (n == static_cast<ssize_t>(sizeof message)) {
    ::waitpid(pid, nullptr, 0);
    close_all();
    const char* what = message[0] == 1 ? "cannot change to the working directory " : "cannot start ";
    std::string subject = message[0] == 1 ? *spec.cwd : spec.path;
    throw Error(what + subject + ": " + std::strerror(message[1]));
  }
  return Child{pid, out[0], err[0]};
}

void wait_exited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

ExitStatus reap(pid_t pid) {
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  ExitStatus out;
  if (r == pid) {
    // An exit with status 3 sets only code, a death by SIGKILL only signal (9), and a failed
    // waitpid leaves both empty.
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  }
  return out;
}

}  // namespace shell::services
