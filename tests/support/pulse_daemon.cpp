/*
 * Runs a PulseAudio daemon in a folder of its own and points PULSE_SERVER at its socket until
 * stop(). start() writes the daemon's script, then swaps HOME, XDG_RUNTIME_DIR and DISPLAY only
 * while the daemon is launched and puts them back before it looks at the result. Pid file and
 * socket both land under dir_, which is how stop() finds the process later. These variables belong
 * to the whole process, so no other thread may use the environment meanwhile.
 */
#include "tests/support/pulse_daemon.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

extern char** environ;

namespace pellaro::testing {
namespace {

// Spawns with the current environ, so variables set just before the call reach the child. The
// pointers in args borrow from argv, which outlives the wait. Gives the exit code, or -1 when the
// spawn fails or a signal ended the child.
int run_to_end(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

bool PrivatePulseDaemon::start(const std::string& tag) {
  if (const char* given = std::getenv("PULSE_SERVER")) given_server_ = given;
  ::unsetenv("PULSE_SERVER");
  dir_ = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir_ / "run");
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // daemon reads it.
  std::ofstream(dir_ / "ci.pa") << "load-module module-null-sink sink_name=ci_sink rate=48000 channels=2 norewinds=1 "
                                   "sink_properties=device.description=CI_Sink\n"
                                   "load-module module-native-protocol-unix auth-anonymous=1\n"
                                   "set-default-sink ci_sink\nset-default-source ci_sink.monitor\n";
  // The daemon gets its own HOME and runtime folder, and no display.
  std::string old_home = env_or_empty("HOME");
  std::string old_run = env_or_empty("XDG_RUNTIME_DIR");
  std::string old_display = env_or_empty("DISPLAY");
  ::setenv("HOME", (dir_ / "home").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  ::unsetenv("DISPLAY");
  int rc =
      run_to_end({"pulseaudio", "-n", "-F", (dir_ / "ci.pa").string(), "--daemonize=yes", "--exit-idle-time=-1",
                  "--disallow-exit=yes", "--use-pid-file=yes", "--log-target=file:" + (dir_ / "pulse.log").string()});
  ::setenv("HOME", old_home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", old_run.c_str(), 1);
  if (!old_display.empty()) ::setenv("DISPLAY", old_display.c_str(), 1);
  if (rc != 0) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    return false;
  }
  ::setenv("PULSE_SERVER", ("unix:" + (dir_ / "run/pulse/native").string()).c_str(), 1);
  started_ = true;
  return true;
}

void PrivatePulseDaemon::stop() {
  if (!started_) return;
  std::ifstream pid_file(dir_ / "run/pulse/pid");
  pid_t pid = 0;
  // A pid of 0 would make kill() signal the test's own process group.
  if (pid_file >> pid && pid > 0) ::kill(pid, SIGTERM);
  if (given_server_)
    ::setenv("PULSE_SERVER", given_server_->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
  started_ = false;
  // The daemon has detached and is no child to wait for, so it gets a moment to end before its
  // folder goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

}  // namespace pellaro::testing
