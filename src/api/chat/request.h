// The answer stream request, without any networking: the command's arguments, the JSON
// body sent to the backend, the request address and the user-facing error texts.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/json.h"

namespace pellaro::chat {

/// Arguments of `chat_stream_response`, in the order they are taken from the call.
struct ChatStreamArgs {
  std::string request_id;
  std::string user_message;
  std::optional<std::string> system_prompt;
  std::optional<shell::json> image_base64;  // never holds JSON null
  std::optional<std::string> history;
  std::optional<std::string> response_profile;
  std::optional<std::string> context_pipeline_mode;
  std::string access_token;
};

inline constexpr const char* kDefaultContextPipelineMode = "local";

/// The earlier messages as the backend takes them: every usable element rebuilt as
/// {role, content}; nullopt when `history_text` is not a JSON array.
std::optional<shell::json> filter_history(std::string_view history_text);

/// The request body (keys ascending). `requestId` and the token never appear in it.
shell::json build_answer_request_body(const ChatStreamArgs& args);

/// Base address (backend/address.h) + "/chat/stream".
std::string chat_stream_url(std::string_view base_url);

/// The user-facing text for an unsuccessful status. The body takes no part in it.
std::string map_backend_error(std::uint16_t status, std::string_view body, std::string_view label);

/// The standard reason phrase of a status, "<unknown status code>" when it has none.
std::string_view status_reason(unsigned status);

inline constexpr const char* kUnreachableText = "Could not reach Pellaro. Check your connection and try again.";

/// An http or https address split for connecting. Parsing is strict: anything else
/// (another scheme, no host, user info, a bad port) gives nullopt.
struct HttpUrl {
  bool tls = false;
  std::string host;  // without brackets for IPv6 literals
  std::uint16_t port = 0;
  std::string target;  // path and query, at least "/"
  /// The Host header value (with the port when it is not the scheme's default).
  std::string host_header() const;
};
std::optional<HttpUrl> parse_http_url(std::string_view url);

/// True when `value` may be sent as a header value (no control characters).
bool is_valid_header_value(std::string_view value);

}  // namespace pellaro::chat
