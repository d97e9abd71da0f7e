/*
 * Adapts the streaming transcription session to the `SegmentSession` interface that the capture
 * works with. The starter awaits a new backend session and wraps it; the wrapper owns it and
 * forwards frames, end and cancel to it.
 */
#include "speaker/session_link.h"

#include "stt_streaming/session.h"

namespace pellaro {

namespace {
class TranscriptionSession : public SegmentSession {
 public:
  explicit TranscriptionSession(std::unique_ptr<SttStreamSession> s) : session_(std::move(s)) {}
  bool try_send_frame(std::vector<std::uint8_t> pcm) override {
    return session_->try_send_frame(AudioFrame{std::move(pcm)});
  }
  boost::asio::awaitable<bool> send_frame(std::vector<std::uint8_t> pcm) override {
    AudioFrame frame{std::move(pcm)};  // named: see SttStreamSession::send_frame
    bool queued = co_await session_->send_frame(std::move(frame));
    co_return queued;
  }
  boost::asio::awaitable<void> end() override { co_await session_->end(); }
  boost::asio::awaitable<void> cancel() override { co_await session_->cancel(); }

 private:
  std::unique_ptr<SttStreamSession> session_;
};
}  // namespace

SessionStarter transcription_session_starter() {
  // The lambda captures nothing and takes its strings by value, so the running coroutine does not
  // depend on the starter object. A throw from the session start passes straight to the awaiting
  // caller.
  return [](shell::App& app, std::string token, std::string id,
            std::string mode) -> boost::asio::awaitable<std::unique_ptr<SegmentSession>> {
    auto session = co_await start_stream_session(app, std::move(token), std::move(id), std::move(mode));
    co_return std::make_unique<TranscriptionSession>(std::move(session));
  };
}

}  // namespace pellaro
