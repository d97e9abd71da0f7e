/*
 * Runs the io_context on worker threads and tears everything down in order: the workers are
 * stopped and joined before the blocking pool, and repeated shutdowns return immediately.
 */
#include "shell/runtime.h"

namespace shell {

Runtime::Runtime(unsigned worker_threads, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_pool_(blocking_threads) {
  for (unsigned i = 0; i < worker_threads; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_pool_.stop();
  blocking_pool_.join();
}

}  // namespace shell
