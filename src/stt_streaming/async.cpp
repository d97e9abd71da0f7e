#include "stt_streaming/async.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace pellaro::async {

namespace detail {

// Shared by the waiting coroutine and whoever fires it. The wait is a timer on the
// waiter's own executor (expiring at the time-out, or never); firing cancels it. Every
// touch of the timer happens under `mutex`, so a fire from another thread cannot race
// the start of the wait. Because the pending wait lives in the runtime's timer queue,
// stopping the runtime releases waiters that were never woken.
struct TicketState {
  std::mutex mutex;
  bool fired = false;
  std::optional<asio::steady_timer> timer;

  void fire() {
    std::lock_guard lock(mutex);
    if (fired) return;
    fired = true;
    if (timer) timer->cancel();
  }
};

}  // namespace detail

Ticket::Ticket() : state_(std::make_shared<detail::TicketState>()) {}

bool Ticket::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

void Ticket::fire() const { state_->fire(); }

namespace {

// Named function objects rather than lambdas: they are built outside any coroutine
// frame, which keeps the shared state's reference count exact on every compiler.
template <class Handler>
struct TimerCompletion {
  std::shared_ptr<detail::TicketState> state;
  Handler handler;
  void operator()(boost::system::error_code) {
    bool fired;
    {
      std::lock_guard lock(state->mutex);
      fired = state->fired;
    }
    std::move(handler)(fired);
  }
};

struct WaitInitiation {
  std::shared_ptr<detail::TicketState> state;
  std::optional<std::chrono::steady_clock::duration> timeout;

  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    // Once the completion is posted, another runtime thread may resume the waiter, which
    // destroys this object and, with it, possibly the last owner of `state`. The local
    // reference keeps the mutex alive until it is unlocked.
    const std::shared_ptr<detail::TicketState> keep = state;
    std::lock_guard lock(keep->mutex);
    if (keep->fired) {
      asio::post(executor, asio::detail::bind_handler(std::move(handler), true));
      return;
    }
    keep->timer.emplace(executor);
    if (timeout)
      keep->timer->expires_after(*timeout);
    else
      keep->timer->expires_at(asio::steady_timer::time_point::max());
    keep->timer->async_wait(TimerCompletion<Handler>{keep, std::move(handler)});
  }
};

}  // namespace

asio::awaitable<bool> Ticket::wait(std::optional<std::chrono::steady_clock::duration> timeout) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(WaitInitiation{state_, timeout},
                                                                         asio::use_awaitable);
}

Ticket Notifier::subscribe() {
  Ticket ticket;
  std::lock_guard lock(mutex_);
  if (waiters_.size() >= 32) std::erase_if(waiters_, [](const auto& w) { return w.expired(); });
  waiters_.push_back(ticket.state_);
  return ticket;
}

void Notifier::notify_all() {
  std::vector<std::weak_ptr<detail::TicketState>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters.swap(waiters_);
  }
  for (auto& weak : waiters)
    if (auto state = weak.lock()) state->fire();
}

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (owner_) std::exchange(owner_, nullptr)->unlock();
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  Ticket ticket;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiters_.push_back(ticket.state_);
  }
  co_await ticket.wait();  // the unlocking holder hands the lock over directly
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  for (;;) {
    std::shared_ptr<detail::TicketState> next;
    {
      std::lock_guard lock(mutex_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = waiters_.front().lock();
      waiters_.pop_front();
    }
    if (next) {  // a waiter that is gone (runtime stopped) is skipped
      next->fire();
      return;
    }
  }
}

asio::awaitable<bool> SessionFlag::get() {
  auto guard = co_await mutex_.lock();
  co_return value_;
}

asio::awaitable<bool> SessionFlag::set() {
  auto guard = co_await mutex_.lock();
  bool changed = !value_;
  value_ = true;
  if (changed) notifier_.notify_all();
  co_return changed;
}

asio::awaitable<bool> SessionFlag::wait_for(std::chrono::steady_clock::duration timeout) {
  auto ticket = notifier_.subscribe();
  {
    auto guard = co_await mutex_.lock();
    if (value_) co_return true;
  }
  co_await ticket.wait(timeout);
  auto guard = co_await mutex_.lock();
  co_return value_;
}

}  // namespace pellaro::async
