// Awaiting a function that runs somewhere else (the main thread, the blocking pool): the
// caller resumes on its own executor with the result or the exception.
#pragma once
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace shell::detail {

template <class R>
struct ElsewhereCall {
  std::function<R()> fn;
  std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
  std::exception_ptr error;
};

// A named initiation object rather than a lambda made inside the co_await expression:
// g++ 12 destroys the captures of such lambdas twice.
template <class R, class Executor, class Post>
struct ElsewhereInitiation {
  std::shared_ptr<ElsewhereCall<R>> call;
  Executor executor;
  Post post;  // void(std::function<void()>): where `fn` runs

  template <class Handler>
  void operator()(Handler handler) const {
    auto shared_handler = std::make_shared<Handler>(std::move(handler));
    auto c = call;
    auto ex = executor;
    post([c, ex, shared_handler] {
      try {
        if constexpr (std::is_void_v<R>) {
          c->fn();
          c->result.emplace(true);
        } else {
          c->result.emplace(c->fn());
        }
      } catch (...) {
        c->error = std::current_exception();
      }
      boost::asio::post(ex, [shared_handler] { (*shared_handler)(); });
    });
  }
};

template <class F, class Post>
auto run_elsewhere(F fn, Post post) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await boost::asio::this_coro::executor;
  auto call = std::make_shared<ElsewhereCall<R>>();
  call->fn = std::move(fn);
  ElsewhereInitiation<R, decltype(executor), Post> initiation{call, executor, std::move(post)};
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiation,
                                                                                     boost::asio::use_awaitable);
  if (call->error) std::rethrow_exception(call->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*call->result);
}

}  // namespace shell::detail
