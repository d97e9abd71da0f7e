// The asynchronous runtime: a multi-threaded Asio pool for task commands and the tasks
// they start, and a separate blocking pool for work that must not hold a worker
// (screen grabs, file and process I/O).
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "shell/run_elsewhere.h"

namespace shell {

/// Writes what escaped a spawned task to standard error.
void log_escaped_task_error(std::exception_ptr error) noexcept;

/// The completion of a task nobody awaits (in place of `detached`, which drops the error).
struct LogTaskError {
  void operator()(std::exception_ptr error) const noexcept {
    if (error) log_escaped_task_error(error);
  }
};

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 4, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  /// Starts a detached task. Tasks report their own failures; an exception that still
  /// escapes one is logged on standard error.
  template <class Awaitable>
  void spawn(Awaitable task) {
    boost::asio::co_spawn(io_, std::move(task), LogTaskError{});
  }

  /// Runs `fn` on the blocking pool and resumes the caller on its own executor with the
  /// result (or the exception `fn` threw). Pass a named callable when it captures by value
  /// (see `on_main`).
  template <class F>
  auto blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    auto pool = blocking_pool_.get_executor();
    return detail::run_elsewhere(std::move(fn),
                                 [pool](std::function<void()> job) { boost::asio::post(pool, std::move(job)); });
  }

  /// Queues `job` on the blocking pool without waiting for it (dropped after shutdown).
  void post_blocking(std::function<void()> job) { boost::asio::post(blocking_pool_, std::move(job)); }

  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_pool_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace shell
