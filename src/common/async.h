// Small asynchronous primitives, usable from any runtime thread:
// a notifier whose waiters register before they check their condition (so no wake-up is
// lost), an asynchronous mutex that may be held across waits, and a one-way boolean flag.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace pellaro::async {

namespace detail {
struct TicketState;
}

/// One registration with a `Notifier`. Take it before checking the condition, then wait.
class Ticket {
 public:
  Ticket();
  /// Waits until the notifier fires (true) or `timeout` passes (false); no timeout waits
  /// for the notification alone. A ticket fired before the wait returns true at once.
  /// One wait per ticket.
  boost::asio::awaitable<bool> wait(std::optional<std::chrono::steady_clock::duration> timeout = std::nullopt);
  bool fired() const;
  /// Wakes this ticket alone.
  void fire() const;

 private:
  friend class Notifier;
  friend class AsyncMutex;
  std::shared_ptr<detail::TicketState> state_;
};

/// Wakes every ticket registered so far.
class Notifier {
 public:
  Ticket subscribe();
  void notify_all();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<detail::TicketState>> waiters_;
};

/// First come, first served; the holder may keep it across waits. Not reentrant.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();
    bool owns() const { return owner_ != nullptr; }

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  boost::asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  void unlock();
  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::weak_ptr<detail::TicketState>> waiters_;  // handed the lock directly on unlock
};

/// A value behind an `AsyncMutex`.
template <class T>
class AsyncGuarded {
 public:
  class Lock {
   public:
    Lock(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    AsyncMutex::Guard guard_;
    T* value_;
  };
  boost::asio::awaitable<Lock> lock() { co_return Lock(co_await mutex_.lock(), &value_); }
  /// The lock when it is free now (it is never taken ahead of a waiter), without waiting.
  std::optional<Lock> try_lock() {
    auto guard = mutex_.try_lock();
    if (!guard) return std::nullopt;
    return Lock(std::move(*guard), &value_);
  }

 private:
  AsyncMutex mutex_;
  T value_{};
};

/// A boolean that starts false and only ever becomes true, behind its own asynchronous
/// mutex, with a notifier that wakes every current waiter when it is set.
class SessionFlag {
 public:
  boost::asio::awaitable<bool> get();
  /// Sets the flag and wakes the waiters; true only for the call that changed it.
  boost::asio::awaitable<bool> set();
  /// Registers first, checks, waits once (notification or time-out), then reads again.
  boost::asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  AsyncMutex mutex_;
  bool value_ = false;
  Notifier notifier_;
};

}  // namespace pellaro::async
