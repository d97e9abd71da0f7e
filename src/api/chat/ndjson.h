// The answer event stream: newline-delimited JSON lines from the backend, framed across
// body chunks, parsed into events and turned into the events every window receives.
// No networking here; the HTTP client hands its body chunks to `AnswerStreamReader`.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/json.h"

namespace pellaro::chat {

struct AnswerDelta {
  std::string session_id;
  std::optional<std::string> lane;
  std::string text;
};
struct AnswerDone {
  std::string session_id;
};
struct StreamError {
  std::string code = "unknown";
  std::string message = "Unknown stream error";
};
struct AnswerError {
  std::string code = "unknown";
  std::string message = "Cloud retrieval failed.";
};
struct AttachmentDigestStatus {
  std::string status = "error";
};
struct AttachmentContext {
  std::string digest_markdown;
  std::uint64_t image_count = 0;
};

using NdjsonEvent =
    std::variant<AnswerDelta, AnswerDone, StreamError, AnswerError, AttachmentDigestStatus, AttachmentContext>;

/// One trimmed, non-empty line and its event (nullopt when the line is malformed).
struct NdjsonLine {
  std::string text;
  std::optional<NdjsonEvent> event;
  /// The line's bytes as received, before decoding and trimming (the newline excluded).
  std::size_t raw_bytes = 0;
  /// More raw bytes than the limit (a complete line, or the unfinished one): nothing
  /// after it is returned, and `text` is empty.
  bool too_long = false;
};

/// Parses one trimmed line; nullopt when it is malformed (also when it nests deeper than
/// the backend JSON limit).
std::optional<NdjsonEvent> parse_ndjson_line(std::string_view line);

/// A line of more raw bytes than this fails the read instead of growing the buffer without
/// end. It is measured before decoding and trimming, whether the line is complete or still
/// arriving, so the outcome does not depend on where the chunks split.
inline constexpr std::size_t kMaxNdjsonLineBytes = 4u << 20;

/// Appends `chunk` to `buffer`, takes every complete line out of it and returns the
/// non-empty ones (decoded lossily, trimmed) with their events, in order. Bytes after the
/// last newline stay in `buffer`. A line over `max_line_bytes` (blank or not, complete or
/// not) ends the list with a `too_long` entry.
std::vector<NdjsonLine> drain_ndjson_events(std::string& buffer, std::string_view chunk,
                                            std::size_t max_line_bytes = kMaxNdjsonLineBytes);

inline constexpr std::size_t kMalformedLogBytes = 120;

/// Reads one answer stream: frames the chunks, emits the events of each line in order,
/// logs malformed lines and accumulates the answer text.
class AnswerStreamReader {
 public:
  using Emit = std::function<void(const std::string& name, const shell::json& payload)>;
  using Log = std::function<void(const std::string& line)>;

  AnswerStreamReader(std::string request_id, Emit emit, Log log, std::size_t max_line_bytes = kMaxNdjsonLineBytes);

  /// Handles one body chunk. Returns the command's error text when a line (or an
  /// over-long line) ends the stream; nothing may be fed after that.
  std::optional<std::string> feed(std::string_view chunk);

  /// Every delta text received so far, in order.
  const std::string& answer_text() const { return answer_text_; }

 private:
  std::optional<std::string> handle(std::string_view text, std::optional<NdjsonEvent> event);
  void emit(const std::string& name, const shell::json& payload);

  std::string request_id_;
  Emit emit_;
  Log log_;
  std::size_t max_line_bytes_;
  std::string buffer_;
  std::string answer_text_;
  bool ended_ = false;
};

}  // namespace pellaro::chat
