// The single slot for the transcription session fed by the page's microphone frames.
#pragma once
#include <memory>

#include "common/async.h"
#include "stt_streaming/session.h"

namespace pellaro {

struct SttStreamingState {
  /// At most one session; the commands take it out to end or cancel it.
  async::AsyncGuarded<std::unique_ptr<SttStreamSession>> session;
  /// Waits of the sessions these commands open (tests shorten them).
  SessionTimeouts timeouts;
};

}  // namespace pellaro
