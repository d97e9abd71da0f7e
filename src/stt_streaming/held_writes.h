// A stream layer under the WebSocket that lets its one writer coalesce a run of messages:
// a write marked beforehand (more follow at once) is copied here and completes without
// touching the socket; the next unmarked write sends what was held and its own bytes in
// one socket write. Every write the WebSocket makes on its own (pong, close) is unmarked,
// so nothing is held past the writer's backlog, and the bytes keep the order of the writes.
#pragma once
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/handler_continuation_hook.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstddef>
#include <memory>
#include <utility>

namespace pellaro {

template <class NextLayer>
class HeldWrites;

namespace held_writes_detail {

// The completion of sending what was held: it is gone either way. A write learns of a
// failure (then neither its own bytes nor those held before count as sent); a teardown
// goes on, since the connection is shut in any case.
template <class Layer, class Handler, bool Teardown>
struct Flushed {
  Handler handler;
  Layer* layer;
  std::size_t own_bytes;         // the write's
  boost::beast::role_type role;  // the teardown's

  void operator()(boost::system::error_code ec, std::size_t) {
    layer->held_.clear();
    if constexpr (Teardown) {
      layer->teardown_next(role, std::move(handler));
    } else {
      std::move(handler)(ec, ec ? 0 : own_bytes);
    }
  }
  friend bool asio_handler_is_continuation(Flushed* self) {
    using boost::asio::asio_handler_is_continuation;
    return asio_handler_is_continuation(std::addressof(self->handler));
  }
};

}  // namespace held_writes_detail

template <class NextLayer>
class HeldWrites {
 public:
  using next_layer_type = NextLayer;
  using executor_type = typename NextLayer::executor_type;

  /// A marked write that would bring the held bytes to this is sent, with what was held.
  static constexpr std::size_t kDefaultHoldLimit = 64 * 1024;

  template <class... Args>
  explicit HeldWrites(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  const NextLayer& next_layer() const noexcept { return next_; }

  /// Marks (or unmarks) the next write: the caller writes again as soon as it completes.
  /// The mark is used up by that write.
  void hold_next_write(bool hold) noexcept { hold_next_ = hold; }
  std::size_t held_bytes() const noexcept { return held_.size(); }
  void set_hold_limit(std::size_t bytes) noexcept { hold_limit_ = bytes; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(WriteInitiation{this},
                                                                                            token, buffers);
  }

  // What was held goes out before the connection is shut. The WebSocket's close frame,
  // an unmarked write, has normally taken it already.
  template <class Handler>
  friend void async_teardown(boost::beast::role_type role, HeldWrites& stream, Handler&& handler) {
    if (stream.held_.size() == 0) {
      stream.teardown_next(role, std::forward<Handler>(handler));
      return;
    }
    using Done = held_writes_detail::Flushed<HeldWrites, std::decay_t<Handler>, true>;
    boost::asio::async_write(stream.next_, stream.held_.data(), Done{std::forward<Handler>(handler), &stream, 0, role});
  }

 private:
  template <class, class, bool>
  friend struct held_writes_detail::Flushed;

  struct WriteInitiation {
    HeldWrites* self;
    template <class Handler, class Buffers>
    void operator()(Handler&& handler, const Buffers& buffers) const {
      self->start_write(buffers, std::forward<Handler>(handler));
    }
  };

  template <class Handler>
  void teardown_next(boost::beast::role_type role, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, next_, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void start_write(const Buffers& buffers, Handler&& handler) {
    const bool hold = std::exchange(hold_next_, false);
    if (!hold && held_.size() == 0) {
      next_.async_write_some(buffers, std::forward<Handler>(handler));
      return;
    }
    const std::size_t n = boost::asio::buffer_size(buffers);
    held_.commit(boost::asio::buffer_copy(held_.prepare(n), buffers));
    if (hold && held_.size() < hold_limit_) {
      // Completed as a continuation of the writer, never inside its call; deferred straight
      // to the handler's own executor (a second executor would add a hop).
      auto ex = boost::asio::get_associated_executor(handler, next_.get_executor());
      boost::asio::defer(boost::asio::bind_executor(
          std::move(ex), boost::beast::bind_handler(std::forward<Handler>(handler), boost::system::error_code{}, n)));
      return;
    }
    using Done = held_writes_detail::Flushed<HeldWrites, std::decay_t<Handler>, false>;
    boost::asio::async_write(next_, held_.data(),
                             Done{std::forward<Handler>(handler), this, n, boost::beast::role_type::client});
  }

  NextLayer next_;
  boost::beast::flat_buffer held_;  // keeps its capacity across runs
  std::size_t hold_limit_ = kDefaultHoldLimit;
  bool hold_next_ = false;
};

}  // namespace pellaro

// Where and how a flush's completion runs stay those of the handler it wraps.
template <template <class, class> class Associator, class Layer, class Handler, bool Teardown, class DefaultCandidate>
struct boost::asio::associator<Associator, pellaro::held_writes_detail::Flushed<Layer, Handler, Teardown>,
                               DefaultCandidate> : Associator<Handler, DefaultCandidate> {
  static typename Associator<Handler, DefaultCandidate>::type get(
      const pellaro::held_writes_detail::Flushed<Layer, Handler, Teardown>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const pellaro::held_writes_detail::Flushed<Layer, Handler, Teardown>& h,
                  const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
