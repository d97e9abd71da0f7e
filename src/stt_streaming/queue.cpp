/*
 * Passes commands from senders to one consumer through a deque under a mutex, with one notifier
 * for each direction of waiting. A waiting call subscribes, checks the state under the lock and
 * suspends only after releasing it. A wake is only a hint: it fires all current tickets, so the
 * loop checks again.
 */
#include "stt_streaming/queue.h"

namespace pellaro {

void SessionQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void SessionQueue::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    // A surplus drop is ignored, so the count cannot wrap below zero.
    if (senders_ == 0) return;
    if (--senders_ > 0) return;
    senders_gone_ = true;
  }
  readable_.notify_all();
  writable_.notify_all();
}

bool SessionQueue::try_push(WsCommand command) {
  {
    std::lock_guard lock(mutex_);
    if (senders_gone_ || consumer_closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(command));
  }
  readable_.notify_all();
  return true;
}

boost::asio::awaitable<bool> SessionQueue::push(WsCommand command) {
  for (;;) {
    // Subscribed before the check: if room is made between the check and the wait, the ticket has
    // already fired and the wait ends at once.
    auto ticket = writable_.subscribe();
    {
      std::lock_guard lock(mutex_);
      if (senders_gone_ || consumer_closed_) co_return false;
      if (items_.size() < capacity_) {
        items_.push_back(std::move(command));
        break;
      }
    }
    co_await ticket.wait();
  }
  readable_.notify_all();
  co_return true;
}

std::optional<WsCommand> SessionQueue::try_receive() {
  std::optional<WsCommand> item;
  {
    std::lock_guard lock(mutex_);
    if (consumer_closed_ || items_.empty()) return std::nullopt;
    item = std::move(items_.front());
    items_.pop_front();
  }
  writable_.notify_all();
  return item;
}

boost::asio::awaitable<std::optional<WsCommand>> SessionQueue::receive() {
  for (;;) {
    auto ticket = readable_.subscribe();
    {
      std::lock_guard lock(mutex_);
      if (consumer_closed_) co_return std::nullopt;
      if (!items_.empty()) {
        WsCommand item = std::move(items_.front());
        items_.pop_front();
        // Room was made: wake a waiting End/Cancel.
        writable_.notify_all();
        co_return item;
      }
      // Tested after the items: with two commands left when the last sender drops, two calls
      // return them and the third returns nullopt.
      if (senders_gone_) co_return std::nullopt;
    }
    co_await ticket.wait();
  }
}

void SessionQueue::close() {
  {
    std::lock_guard lock(mutex_);
    consumer_closed_ = true;
    items_.clear();
  }
  readable_.notify_all();
  writable_.notify_all();
}

bool SessionQueue::closed() const {
  std::lock_guard lock(mutex_);
  // Can be true while items_ still holds commands to deliver.
  return senders_gone_ || consumer_closed_;
}

std::size_t SessionQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t SessionQueue::senders() const {
  std::lock_guard lock(mutex_);
  return senders_;
}

}  // namespace pellaro
