// Wire format of the transcription service: address, audio frames and control messages.
#pragma once
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"
#include "stt_streaming/session.h"

namespace pellaro {

/// The transcription WebSocket address for a backend base URL. Never fails.
std::string derive_stt_ws_url(std::string base);

/// Mono audio at any rate to 16 kHz signed 16-bit little-endian PCM. Never fails.
std::vector<std::uint8_t> resample_to_16khz_i16_le(std::span<const float> samples, std::uint32_t source_rate);

/// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(std::span<const std::uint8_t> bytes);

/// The JSON writer's error: a text that is not valid UTF-8 cannot be written.
struct JsonWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// The complete "frame" message text for one frame. Throws JsonWriteError.
std::string encode_audio_frame_message(const std::string& session_id, const AudioFrame& frame);
/// The same into `out` (replacing its contents), so a writer can keep one buffer.
void write_audio_frame_message(std::string& out, const std::string& session_id, const AudioFrame& frame);

/// Control messages, compact JSON with "type" first. Throw JsonWriteError.
std::string encode_start_message(const std::string& session_id, const std::string& capture_mode);
std::string encode_end_message(const std::string& session_id);
std::string encode_cancel_message(const std::string& session_id);

/// Where a "ws://" or "wss://" address points: what the connection request is built from.
struct WsEndpoint {
  bool tls = false;
  std::string host;         // for the resolver and TLS (no brackets around IPv6)
  std::string port;         // numeric text, the scheme's default when absent
  std::string host_header;  // "Host" value: host, with ":port" when not the default
  std::string target;       // path and query, "/" at least
};
/// Throws std::invalid_argument naming what is wrong with the address.
WsEndpoint parse_ws_endpoint(const std::string& url);

/// Why `token` cannot go into "Bearer <token>" as a header value (a control character
/// other than tab), or empty when it can. Never quotes the token.
std::string auth_header_problem(std::string_view token);

/// The transcription service's own message types: the only names a backend message is
/// forwarded under. Any other name could be one the shell or its commands emit (a
/// shortcut's "trigger-screenshot", a capture's "captured-selection"), and a peer must not
/// be able to raise those in the pages.
bool is_backend_stt_event(std::string_view type);

/// What the reader makes of one backend text message.
struct BackendMessage {
  enum class Kind {
    malformed,  // not JSON, or nested too deep: `error` says why
    untyped,    // no string member "type"
    refused,    // a type that is not the service's own: `type` names it
    event,      // forward `value` under `type`
  };
  Kind kind = Kind::malformed;
  std::string type;
  shell::json value;
  std::string error;
};
BackendMessage read_backend_message(std::string_view text);

/// Appends `text` as a JSON string literal (quotes included). Throws JsonWriteError.
void append_json_string(std::string& out, std::string_view text);

}  // namespace pellaro
