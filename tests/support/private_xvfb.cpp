#include "tests/support/private_xvfb.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pellaro::testing {

// Xvfb picks a free display number itself and writes it, then a newline, once it is ready;
// closing the pipe before the newline arrives makes it give up. -noreset: a server that
// resets when its last client leaves refuses connections for a moment.
PrivateXvfb::PrivateXvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid == 0) {
    ::close(fds[0]);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string written;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') written += c;
  ::close(fds[0]);
  if (written.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return;
  }
  pid_ = pid;
  display_ = ":" + written;
}

PrivateXvfb::~PrivateXvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace pellaro::testing
