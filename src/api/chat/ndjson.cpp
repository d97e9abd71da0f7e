#include "api/chat/ndjson.h"

#include "api/chat/utf8.h"
#include "backend/json.h"

namespace pellaro::chat {

using shell::json;

namespace {

/// A text member, or nullopt when it is missing or of another JSON type.
std::optional<std::string> text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<NdjsonEvent> parse_ndjson_line(std::string_view line) {
  json value;
  try {
    value = backend::parse_json(line);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto type = text_member(value, "type");
  if (!type) return std::nullopt;

  if (*type == "answer_delta") {
    auto session_id = text_member(value, "sessionId");
    auto text = text_member(value, "text");
    if (!session_id || !text) return std::nullopt;
    return AnswerDelta{std::move(*session_id), text_member(value, "lane"), std::move(*text)};
  }
  if (*type == "answer_done") {
    auto session_id = text_member(value, "sessionId");
    if (!session_id) return std::nullopt;
    return AnswerDone{std::move(*session_id)};
  }
  if (*type == "stream_error") {
    StreamError e;
    if (auto code = text_member(value, "code")) e.code = std::move(*code);
    if (auto message = text_member(value, "message")) e.message = std::move(*message);
    return e;
  }
  if (*type == "answer_error") {
    AnswerError e;
    if (auto code = text_member(value, "code")) e.code = std::move(*code);
    if (auto message = text_member(value, "message")) e.message = std::move(*message);
    return e;
  }
  if (*type == "attachment_digest_status") {
    AttachmentDigestStatus s;
    if (auto status = text_member(value, "status")) s.status = std::move(*status);
    return s;
  }
  if (*type == "attachment_context") {
    auto digest = text_member(value, "digestMarkdown");
    auto count = value.find("imageCount");
    if (!digest || count == value.end()) return std::nullopt;
    // Only integer-typed numbers count: -1, 1.5 and 2.0 are all refused.
    std::uint64_t image_count;
    if (count->is_number_unsigned()) {
      image_count = count->get<std::uint64_t>();
    } else if (count->is_number_integer() && count->get<std::int64_t>() >= 0) {
      image_count = static_cast<std::uint64_t>(count->get<std::int64_t>());
    } else {
      return std::nullopt;
    }
    return AttachmentContext{std::move(*digest), image_count};
  }
  return std::nullopt;
}

std::vector<NdjsonLine> drain_ndjson_events(std::string& buffer, std::string_view chunk, std::size_t max_line_bytes) {
  std::vector<NdjsonLine> lines;
  // Only the new bytes can hold a newline: the old ones were scanned already.
  std::size_t scan = buffer.size();
  buffer.append(chunk);
  std::size_t start = 0;
  for (std::size_t nl = buffer.find('\n', scan); nl != std::string::npos; nl = buffer.find('\n', start)) {
    const std::size_t raw_bytes = nl - start;
    if (raw_bytes > max_line_bytes) {
      buffer.erase(0, nl + 1);
      lines.push_back(NdjsonLine{{}, std::nullopt, raw_bytes, true});
      return lines;
    }
    std::string decoded = decode_utf8_lossy(std::string_view(buffer).substr(start, raw_bytes));
    start = nl + 1;
    std::string_view trimmed = trim_unicode_whitespace(decoded);
    if (trimmed.empty()) continue;
    lines.push_back(NdjsonLine{std::string(trimmed), parse_ndjson_line(trimmed), raw_bytes});
  }
  buffer.erase(0, start);
  if (buffer.size() > max_line_bytes) lines.push_back(NdjsonLine{{}, std::nullopt, buffer.size(), true});
  return lines;
}

AnswerStreamReader::AnswerStreamReader(std::string request_id, Emit emit, Log log, std::size_t max_line_bytes)
    : request_id_(std::move(request_id)),
      emit_(std::move(emit)),
      log_(std::move(log)),
      max_line_bytes_(max_line_bytes) {}

void AnswerStreamReader::emit(const std::string& name, const json& payload) {
  // A window that cannot take the event must not stop the answer for the others.
  try {
    emit_(name, payload);
  } catch (...) {
  }
}

namespace {
std::string line_too_long(std::size_t limit) {
  return "Failed to read chat stream: NDJSON line longer than " + std::to_string(limit) + " bytes";
}
}  // namespace

std::optional<std::string> AnswerStreamReader::feed(std::string_view chunk) {
  if (ended_) return std::nullopt;
  for (const auto& line : drain_ndjson_events(buffer_, chunk, max_line_bytes_)) {
    if (line.too_long) {
      ended_ = true;
      return line_too_long(max_line_bytes_);
    }
    if (auto error = handle(line)) {
      ended_ = true;
      return error;
    }
  }
  return std::nullopt;
}

std::optional<std::string> AnswerStreamReader::handle(const NdjsonLine& line) {
  if (!line.event) {
    log_("[chat_stream_response] Skipping malformed NDJSON line: " +
         std::string(cut_at_char_boundary(line.text, kMalformedLogBytes)));
    return std::nullopt;
  }
  const std::string& rid = request_id_;
  return std::visit(
      [&](const auto& event) -> std::optional<std::string> {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, AnswerDelta>) {
          answer_text_ += event.text;
          emit("answer_delta", json{{"type", "answer_delta"},
                                    {"requestId", rid},
                                    {"sessionId", event.session_id},
                                    {"lane", event.lane ? json(*event.lane) : json(nullptr)},
                                    {"text", event.text}});
          emit("chat_stream_chunk", json{{"requestId", rid}, {"text", event.text}});
        } else if constexpr (std::is_same_v<T, AnswerDone>) {
          emit("answer_done", json{{"type", "answer_done"}, {"requestId", rid}, {"sessionId", event.session_id}});
          emit("chat_stream_complete", json{{"requestId", rid}, {"text", answer_text_}});
        } else if constexpr (std::is_same_v<T, StreamError>) {
          return "Stream error [" + event.code + "]: " + event.message;
        } else if constexpr (std::is_same_v<T, AnswerError>) {
          emit("answer_error", json{{"requestId", rid}, {"code", event.code}, {"message", event.message}});
          return "Cloud retrieval error [" + event.code + "]: " + event.message;
        } else if constexpr (std::is_same_v<T, AttachmentDigestStatus>) {
          emit("attachment_digest_status", json{{"requestId", rid}, {"status", event.status}});
        } else if constexpr (std::is_same_v<T, AttachmentContext>) {
          emit("attachment_context",
               json{{"requestId", rid}, {"digestMarkdown", event.digest_markdown}, {"imageCount", event.image_count}});
        }
        return std::nullopt;
      },
      *line.event);
}

}  // namespace pellaro::chat
