// Starting a program from an argument vector, never through a shell: fork + execve of a
// resolved path, stdin from /dev/null, every other descriptor closed in the child. Used by
// the shell-command and opener services.
#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/find_program.h"

namespace shell::services {

struct ChildSpec {
  std::string path;                        // absolute path of the program
  std::vector<std::string> argv;           // argv[0] included
  std::optional<std::string> cwd;          // none: the caller's working directory
  std::map<std::string, std::string> env;  // added to (or replacing in) the caller's environment
  bool capture_output = true;              // false: the child shares our stdout/stderr
  bool own_process_group = false;          // true: the child leads a new process group (pgid = pid)
  // true: the child is sent SIGTERM when this process ends, however it ends, so a helper that
  // runs until told to stop never outlives the application. Start such children only from
  // threads that live as long as the process (the kernel ties the signal to the thread).
  bool end_with_parent = false;
};

struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read ends, -1 when not captured
  int stderr_fd = -1;
};

struct ExitStatus {
  std::optional<int> code;    // exit code when it exited
  std::optional<int> signal;  // signal number when a signal ended it
};

/// Starts the child; throws Error when it cannot be started (exec failures included).
Child start_child(const ChildSpec& spec);

/// Waits until the child has exited without reaping it, so its pid cannot be reused
/// while the caller still treats it as live. Follow with `reap`.
void wait_exited(pid_t pid);
ExitStatus reap(pid_t pid);

}  // namespace shell::services
