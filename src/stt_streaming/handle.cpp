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
