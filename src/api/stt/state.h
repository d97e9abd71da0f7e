// The single slot for the transcription session fed by the page's microphone frames.
#pragma once
#include <memory>

namespace pellaro {

class SttStreamSession;

struct SttStreamingState {
  std::shared_ptr<SttStreamSession> session;
};

}  // namespace pellaro
