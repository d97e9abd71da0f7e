// Transcription messages: what arrives is parsed with the nesting limit (never deeper,
// and what parses writes back to the same value); what is sent is written as JSON
// strings that read back to the same text, or refused exactly when the text is not UTF-8.
// A message is forwarded only under one of the service's own names: no input raises an
// event the shell or its commands emit.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "backend/json.h"
#include "check.h"
#include "stt_streaming/wire.h"

namespace {

std::size_t depth(const shell::json& j) {
  std::size_t deepest = 0;
  if (j.is_structured())
    for (const auto& child : j) deepest = std::max(deepest, depth(child));
  return j.is_structured() ? deepest + 1 : 0;
}

// Written out here rather than taken from the reader, so the target checks it.
constexpr std::string_view kServiceTypes[] = {"stream_started", "audio_stream_ready", "stt_partial",
                                              "stt_final",      "stream_closed",      "stream_error"};
constexpr std::string_view kShellEvents[] = {"trigger-screenshot",
                                             "toggle-system-audio",
                                             "start-audio-recording",
                                             "focus-text-input",
                                             "custom-shortcut-triggered",
                                             "capture-closed",
                                             "captured-selection",
                                             "capture-started",
                                             "capture-stopped",
                                             "handle-app-icon-on-hide",
                                             "handle-app-icon-on-show",
                                             "cancel-continuous",
                                             "manual-stop-continuous",
                                             "continuous-recording-start",
                                             "continuous-recording-stopped",
                                             "recording-progress",
                                             "speech-detected",
                                             "speech-discarded",
                                             "speech-start",
                                             "audio-encoding-error",
                                             "shortcut-registration-error",
                                             "stream_debug",
                                             "answer_delta",
                                             "answer_done",
                                             "answer_error",
                                             "attachment_digest_status",
                                             "attachment_context",
                                             "chat_stream_chunk",
                                             "chat_stream_complete"};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  constexpr std::size_t kDepth = 8;  // small, so the fuzzer reaches it
  try {
    shell::json event = pellaro::backend::parse_json(text, kDepth);
    FUZZ_CHECK(depth(event) <= kDepth);
    FUZZ_CHECK(pellaro::backend::parse_json(event.dump(), kDepth) == event);
  } catch (const std::exception&) {
  }

  auto message = pellaro::read_backend_message(text);
  if (message.kind == pellaro::BackendMessage::Kind::event) {
    FUZZ_CHECK(listed(kServiceTypes, message.type));
    FUZZ_CHECK(!listed(kShellEvents, message.type));
    FUZZ_CHECK(message.value.is_object() && message.value.at("type") == message.type);
  } else {
    FUZZ_CHECK(message.value.is_null());
  }

  std::string written;
  bool ok = true;
  try {
    pellaro::append_json_string(written, text);
  } catch (const pellaro::JsonWriteError&) {
    ok = false;
  }
  FUZZ_CHECK(ok == fuzz::valid_utf8(text));
  if (ok) FUZZ_CHECK(shell::json::parse(written) == text);

  try {
    auto frame = pellaro::encode_end_message(std::string(text));
    FUZZ_CHECK(shell::json::parse(frame).at("sessionId") == text);
  } catch (const pellaro::JsonWriteError&) {
    FUZZ_CHECK(!ok);
  }

  // An address from the settings: either refused with a reason or split into usable parts.
  try {
    auto ep = pellaro::parse_ws_endpoint(std::string(text));
    FUZZ_CHECK(!ep.host.empty() && !ep.port.empty() && ep.target.starts_with("/"));
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
