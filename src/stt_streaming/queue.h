// The command queue between a session's owner(s) and its writer task: first in, first out,
// bounded, one consumer. Unlike a channel that discards its contents on close, commands
// queued before the last sender went away are still delivered (an End must reach the
// writer); only the consumer's own close discards them.
#pragma once
#include <boost/asio/awaitable.hpp>
#include <deque>
#include <mutex>
#include <optional>

#include "common/async.h"
#include "stt_streaming/session.h"

namespace pellaro {

class SessionQueue {
 public:
  explicit SessionQueue(std::size_t capacity = kSessionQueueCapacity) : capacity_(capacity) {}

  // --- producers
  void add_sender();
  /// The last sender's drop closes the queue for producers; the consumer drains what is left.
  void drop_sender();
  /// Never waits; false when full or closed.
  bool try_push(WsCommand command);
  /// Waits for room; false when the queue is (or becomes) closed.
  boost::asio::awaitable<bool> push(WsCommand command);

  // --- the consumer
  /// The next command; nullopt once every sender is gone and the queue is empty, or after close().
  boost::asio::awaitable<std::optional<WsCommand>> receive();
  std::optional<WsCommand> try_receive();
  /// The consumer is gone: later pushes fail, queued commands are discarded, waiters wake.
  void close();

  bool closed() const;
  std::size_t size() const;
  std::size_t senders() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<WsCommand> items_;
  std::size_t senders_ = 0;
  bool senders_gone_ = false;
  bool consumer_closed_ = false;
  async::Notifier readable_;  // an item arrived or the queue closed
  async::Notifier writable_;  // room was made or the queue closed
};

}  // namespace pellaro
