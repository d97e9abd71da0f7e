// The asynchronous runtime: a multi-threaded Asio pool for task commands and the tasks
// they start, and a separate blocking pool for work that must not hold a worker
// (screen grabs, file and process I/O).
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <thread>
#include <type_traits>
#include <vector>

namespace shell {

template <class R>
struct BlockingState {
  std::function<R()> fn;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr error;
};

// A named initiation object rather than a lambda made inside the co_await expression:
// g++ 12 destroys such lambda captures twice.
template <class R, class Executor, class PoolExecutor>
struct BlockingInitiation {
  std::shared_ptr<BlockingState<R>> state;
  Executor executor;
  PoolExecutor pool;

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    auto s = state;
    auto ex = executor;
    boost::asio::post(pool, [s, ex, shared_handler] {
      try {
        if constexpr (std::is_void_v<R>) {
          s->fn();
          s->result.emplace(true);
        } else {
          s->result.emplace(s->fn());
        }
      } catch (...) {
        s->error = std::current_exception();
      }
      boost::asio::post(ex, [shared_handler] { (*shared_handler)(); });
    });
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

  /// Starts a detached task. Exceptions that escape the task are swallowed: tasks
  /// report their own failures.
  template <class Awaitable>
  void spawn(Awaitable task) {
    boost::asio::co_spawn(io_, std::move(task), [](std::exception_ptr) {});
  }

  /// Runs `fn` on the blocking pool and resumes the caller on its own executor with the
  /// result (or the exception `fn` threw). Pass a named callable when it captures by value
  /// (see `on_main`).
  template <class F>
  auto blocking(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto executor = co_await boost::asio::this_coro::executor;
    auto state = std::make_shared<BlockingState<R>>();
    state->fn = std::move(fn);
    BlockingInitiation<R, decltype(executor), decltype(blocking_pool_.get_executor())> initiation{
        state, executor, blocking_pool_.get_executor()};
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation,
                                                                                      boost::asio::use_awaitable);
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*state->result);
  }

  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_pool_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

}  // namespace shell
