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

/// An answer whose text passes this many bytes fails the read: the text is kept whole in memory,
/// sent again whole with every "chat_stream_complete" and returned as the command's result, and
/// the page cuts a shown answer well before this (its own bound counts characters).
inline constexpr std::size_t kMaxAnswerTextBytes = 4u << 20;

/// Reads one answer stream: frames the chunks, emits the events of each line in order,
/// logs malformed lines and accumulates the answer text.
class AnswerStreamReader {
 public:
  /// Sends one event; like App::emit it never throws.
  using Emit = std::function<void(const std::string& name, const shell::json& payload)>;
  using Log = std::function<void(const std::string& line)>;

  AnswerStreamReader(std::string request_id, Emit emit, Log log, std::size_t max_line_bytes = kMaxNdjsonLineBytes,
                     std::size_t max_answer_bytes = kMaxAnswerTextBytes);
  // Holds pointers into its own payloads.
  AnswerStreamReader(const AnswerStreamReader&) = delete;
  AnswerStreamReader& operator=(const AnswerStreamReader&) = delete;

  /// Handles one body chunk. Returns the command's error text when a line (an over-long
  /// line, or a delta that takes the answer past its bound) ends the stream; nothing may be
  /// fed after that.
  std::optional<std::string> feed(std::string_view chunk);

  /// Every delta text received so far, in order.
  const std::string& answer_text() const { return answer_text_; }

 private:
  std::optional<std::string> handle(std::string_view text, std::optional<NdjsonEvent> event);
  void emit_delta(const AnswerDelta& delta);

  std::string request_id_;
  Emit emit_;
  Log log_;
  std::size_t max_line_bytes_;
  std::size_t max_answer_bytes_;
  std::string buffer_;
  std::string answer_text_;
  bool ended_ = false;
  // The two payloads every delta sends, built once and refilled per delta (most lines of
  // a stream are deltas), with their changing members at hand.
  shell::json delta_payload_;
  shell::json chunk_payload_;
  shell::json* delta_session_id_ = nullptr;
  shell::json* delta_lane_ = nullptr;
  shell::json* delta_text_ = nullptr;
  shell::json* chunk_text_ = nullptr;
};

}  // namespace pellaro::chat
