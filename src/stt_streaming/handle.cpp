// The owner's side of a session: the sender of the writer's command queue.
#include "stt_streaming/queue.h"
#include "stt_streaming/session.h"

namespace pellaro {

SttStreamSession::SttStreamSession(std::shared_ptr<SessionQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->add_sender();
}

SttStreamSession::~SttStreamSession() {
  if (queue_) queue_->drop_sender();
}

bool SttStreamSession::try_send_frame(AudioFrame frame) {
  if (!queue_) return false;
  return queue_->try_push(WsCommand::make_frame(std::move(frame)));
}

std::size_t SttStreamSession::queued_commands() const { return queue_ ? queue_->size() : 0; }

boost::asio::awaitable<bool> SttStreamSession::send_frame(AudioFrame frame) {
  auto queue = queue_;  // the handle may be consumed while this waits
  if (!queue) co_return false;
  // Named, not a temporary in the co_await: g++ 12 can destroy such a temporary twice.
  WsCommand command = WsCommand::make_frame(std::move(frame));
  bool queued = co_await queue->push(std::move(command));
  co_return queued;
}

boost::asio::awaitable<void> SttStreamSession::finish(WsCommand command) {
  auto queue = std::move(queue_);
  queue_.reset();
  if (!queue) co_return;
  co_await queue->push(std::move(command));  // false: the writer has ended; nothing to do
  queue->drop_sender();
}

boost::asio::awaitable<void> SttStreamSession::end() { co_await finish(WsCommand::make_end()); }

boost::asio::awaitable<void> SttStreamSession::cancel() { co_await finish(WsCommand::make_cancel()); }

}  // namespace pellaro
