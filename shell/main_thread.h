// The main thread runs the GLib main loop: window operations, synchronous commands and
// every delivery to a web view happen there. `post` keeps one FIFO, so work posted from
// any thread runs in the order it was posted.
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace shell {

class MainThread {
 public:
  /// Marks the calling thread as the main thread (done once by the app before the loop runs).
  static void adopt_current_thread();
  static bool is_current();
  /// Queues `fn` to run on the main loop; callable from any thread.
  static void post(std::function<void()> fn);
  /// Runs the main loop until `quit` is called; returns the requested exit code.
  static int run_loop();
  static void quit(int code);
  /// Test helper: iterates the main context until `done()` is true or `timeout` passes.
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  /// Runs everything queued so far.
  static void drain();
};

namespace detail {
template <class R>
struct MainCallState {
  std::function<R()> fn;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr error;
};

// A named initiation object: GCC 12 mishandles lambdas with captures that are created
// inside a co_await expression (they are destroyed twice).
template <class R, class Executor>
struct MainCallInitiation {
  std::shared_ptr<MainCallState<R>> state;
  Executor executor;

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    auto s = state;
    auto ex = executor;
    MainThread::post([s, ex, shared_handler] {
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
}  // namespace detail

/// Runs `fn` on the main thread and resumes the calling coroutine on its own executor
/// with the result (or the exception `fn` threw). With g++ 12, pass a named callable when
/// it captures by value: a lambda made inside the co_await expression is destroyed twice.
template <class F>
auto on_main(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto state = std::make_shared<detail::MainCallState<R>>();
  state->fn = std::move(fn);
  detail::MainCallInitiation<R, decltype(executor)> initiation{state, executor};
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation,
                                                                                    boost::asio::use_awaitable);
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*state->result);
}

}  // namespace shell
