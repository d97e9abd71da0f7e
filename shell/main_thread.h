// The main thread runs the GLib main loop: window operations, synchronous commands and
// every delivery to a web view happen there. `post` keeps one FIFO, so work posted from
// any thread runs in the order it was posted.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "shell/run_elsewhere.h"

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
/// with the result (or the exception `fn` threw). With g++ 12, pass a named callable when
/// it captures by value: a lambda made inside the co_await expression is destroyed twice.
template <class F>
auto on_main(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  return detail::run_elsewhere(std::move(fn), [](std::function<void()> job) { MainThread::post(std::move(job)); });
}

}  // namespace shell
