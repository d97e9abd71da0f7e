// JSON that arrives from the backend (answer-stream lines, transcription messages) is
// parsed with a nesting limit: a line of nothing but opening brackets must not turn into
// millions of nested values.
#pragma once
#include <cstddef>
#include <string_view>

#include "shell/json.h"

namespace pellaro::backend {

/// Deeper than any message the backend sends; arrays and objects count alike.
inline constexpr std::size_t kMaxJsonDepth = 64;

/// Parses `text`; throws std::exception (nlohmann's parse error, or a depth error naming
/// the limit) when it is not JSON or nests deeper than `max_depth`.
shell::json parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace pellaro::backend
