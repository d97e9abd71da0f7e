// `grepai watch`: one initial scan, then keeps the index current from inotify events until
// SIGTERM or SIGINT. The only writer of the index: a second watcher on the folder is refused.
#pragma once
#include <chrono>

#include "grepai/workspace.h"

namespace grepai {

struct WatchTiming {
  // Events are gathered this long after the last one, so that a burst of writes to one
  // file is indexed once.
  std::chrono::milliseconds settle{100};
  // A burst never delays indexing longer than this.
  std::chrono::milliseconds max_delay{400};
  // How often the index files are checked for having been deleted under us, besides events.
  std::chrono::milliseconds integrity_check{1000};
};

/// Runs the watcher; the process's exit code (0 after a stop signal).
int run_watch(const Paths& paths, WatchTiming timing = {});

}  // namespace grepai
