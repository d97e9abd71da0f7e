#include "shell/runtime.h"

#include "shell/log.h"

namespace shell {

void log_escaped_task_error(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    eprintln(std::string("A task ended with an error: ") + e.what());
  } catch (...) {
    eprintln("A task ended with an unknown error");
  }
}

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
