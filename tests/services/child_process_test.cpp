// Children started to end with their parent: a process that dies without cleaning up (a
// crash, SIGKILL) leaves none of them running.
#include "shell/services/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using shell::services::ChildSpec;

// Gone, or a zombie waiting for init to reap it.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_text, name, state;
  if (!(stat >> pid_text >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// A parent process starts `sleep 30` and is killed; answers whether the sleep ended in time.
bool child_ends_when_its_parent_is_killed(bool end_with_parent) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  pid_t parent = ::fork();
  if (parent == 0) {
    ChildSpec spec;
    spec.path = "/bin/sleep";
    spec.argv = {"sleep", "30"};
    spec.capture_output = false;
    spec.end_with_parent = end_with_parent;
    pid_t child = shell::services::start_child(spec).pid;
    ssize_t ignored = ::write(pipe_fds[1], &child, sizeof child);
    (void)ignored;
    ::pause();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  pid_t child = -1;
  bool read_ok = ::read(pipe_fds[0], &child, sizeof child) == sizeof child;
  ::close(pipe_fds[0]);
  ::kill(parent, SIGKILL);
  ::waitpid(parent, nullptr, 0);
  if (!read_ok) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!has_ended(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bool ended = has_ended(child);
  if (!ended) ::kill(child, SIGKILL);
  return ended;
}

TEST(ChildProcess, AChildThatEndsWithItsParentDoesNotOutliveAKilledParent) {
  EXPECT_TRUE(child_ends_when_its_parent_is_killed(true));
  // Without the flag (an opened link's program) the child stays.
  EXPECT_FALSE(child_ends_when_its_parent_is_killed(false));
}

}  // namespace
