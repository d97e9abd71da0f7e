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

/// Runs `fn` on the main thread and resumes the calling coroutine on its own executor
/// with the result (or the exception `fn` threw).
template <class F>
auto on_main(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        [fn = std::move(fn), executor](auto handler) mutable {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          MainThread::post([fn = std::move(fn), shared, executor]() mutable {
            std::exception_ptr error;
            try {
              fn();
            } catch (...) {
              error = std::current_exception();
            }
            boost::asio::post(executor, [shared, error]() mutable { (*shared)(error); });
          });
        },
        boost::asio::use_awaitable);
  } else {
    auto result = std::make_shared<std::optional<R>>();
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
        [fn = std::move(fn), executor, result](auto handler) mutable {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          MainThread::post([fn = std::move(fn), shared, executor, result]() mutable {
            std::exception_ptr error;
            try {
              result->emplace(fn());
            } catch (...) {
              error = std::current_exception();
            }
            boost::asio::post(executor, [shared, error]() mutable { (*shared)(error); });
          });
        },
        boost::asio::use_awaitable);
    co_return std::move(**result);
  }
}

}  // namespace shell
