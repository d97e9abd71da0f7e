// Ask-mode transcription: the page captures the microphone and streams base64 PCM frames
// through these commands into the one session kept in SttStreamingState.
#include "api/stt/commands.h"

#include "api/stt/state.h"
#include "shell/log.h"
#include "stt_streaming/session.h"

namespace pellaro {

boost::asio::awaitable<shell::json> stt_stream_start_command(shell::App& app, shell::Invoke call) {
  auto access_token = shell::arg<std::string>(call, "accessToken");
  auto session_id = shell::arg<std::string>(call, "sessionId");
  auto capture_mode = shell::arg<std::string>(call, "captureMode");
  auto& state = app.state<SttStreamingState>();
  shell::eprintln(
      shell::cat("[Ask PTT] stt_stream_start requested sessionId=", session_id, " captureMode=", capture_mode));
  {
    auto slot = co_await state.session.lock();
    if (auto previous = std::move(*slot)) {
      slot->reset();
      shell::eprintln("[Ask PTT] cancelling existing STT session before start");
      co_await previous->cancel();
    }
  }
  std::unique_ptr<SttStreamSession> session;
  try {
    session = co_await start_stream_session(app, access_token, session_id, capture_mode, state.timeouts);
  } catch (const std::exception& e) {
    shell::eprintln(shell::cat("[Ask PTT] stt_stream_start failed sessionId=", session_id,
                               " captureMode=", capture_mode, " error=", e.what()));
    throw shell::Error(e.what());
  }
  shell::eprintln(
      shell::cat("[Ask PTT] stt_stream_start connected sessionId=", session_id, " captureMode=", capture_mode));
  {
    auto slot = co_await state.session.lock();
    *slot = std::move(session);  // a session another start stored meanwhile is dropped
  }
  co_return nullptr;
}

namespace {

// Queues the frame on the session in the slot, or writes why it was dropped. Never waits.
void queue_frame(std::unique_ptr<SttStreamSession>& session, std::string pcm_base64) {
  if (session) {
    session->try_send_frame(AudioFrame{std::move(pcm_base64)});  // a full or closed queue drops it
  } else {
    shell::eprintln("[Ask PTT] stt_stream_send_frame dropped because no session is active");
  }
}

}  // namespace

boost::asio::awaitable<shell::json> stt_stream_send_frame_command(shell::App& app, shell::Invoke call) {
  auto pcm_base64 = shell::arg<std::string>(call, "pcmBase64");
  auto& state = app.state<SttStreamingState>();
  auto slot = co_await state.session.lock();
  queue_frame(*slot, std::move(pcm_base64));
  co_return nullptr;
}

// Frames arrive every 32 ms: on the calling thread while the slot is free, in call order.
// A slot held by a start or an end (which may wait on the network) leaves the frame to the
// task, which waits its turn for the slot.
bool stt_stream_send_frame_now(shell::App& app, const shell::Invoke& call, shell::json& result) {
  auto slot = app.state<SttStreamingState>().session.try_lock();
  if (!slot) return false;
  // Taken only here: a call left to the task still holds its frame.
  queue_frame(**slot, shell::take_string_arg(call, "pcmBase64"));
  result = nullptr;
  return true;
}

namespace {

boost::asio::awaitable<void> finish_session(shell::App& app, bool cancel) {
  auto& state = app.state<SttStreamingState>();
  auto slot = co_await state.session.lock();
  auto session = std::move(*slot);
  slot->reset();
  const char* name = cancel ? "stt_stream_cancel" : "stt_stream_end";
  if (!session) {
    shell::eprintln(shell::cat("[Ask PTT] ", name, " ignored because no session is active"));
    co_return;
  }
  shell::eprintln(shell::cat("[Ask PTT] ", name, " requested"));
  if (cancel)
    co_await session->cancel();
  else
    co_await session->end();
}

}  // namespace

boost::asio::awaitable<shell::json> stt_stream_end_command(shell::App& app, shell::Invoke) {
  co_await finish_session(app, false);
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stt_stream_cancel_command(shell::App& app, shell::Invoke) {
  co_await finish_session(app, true);
  co_return nullptr;
}

}  // namespace pellaro
