#include "api/chat/ndjson.h"

#include "backend/json.h"
#include "shell/utf8.h"

namespace pellaro::chat {

using shell::json;

namespace {

/// The top-level members an event can use, collected during the one parse of a line
/// (nothing else of the line is kept). A repeated member counts as written last, and a
/// member of another JSON type than the event needs counts as absent, like a lookup in
/// the parsed document would.
class LineFields {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  enum Member { kType, kSessionId, kLane, kText, kCode, kMessage, kStatus, kDigest, kCount };
  std::optional<std::string> text[kCount];
  bool has_image_count = false;
  std::optional<std::uint64_t> image_count;  // set only for an integer-typed number >= 0

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t v) {
    if (top() && member_ == kImageCount && v >= 0) image_count = static_cast<std::uint64_t>(v);
    return scalar();
  }
  bool number_unsigned(number_unsigned_t v) {
    if (top() && member_ == kImageCount) image_count = v;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  bool binary(binary_t&) { return scalar(); }
  bool string(string_t& v) {
    if (top() && member_ < kCount) text[member_] = std::move(v);
    return scalar();
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_is_object_ = true;
    return open();
  }
  bool start_array(std::size_t) { return depth_ > 0 && open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& k) {
    if (depth_ != 1) return true;
    member_ = member_of(k);
    if (member_ < kCount) text[member_].reset();
    if (member_ == kImageCount) has_image_count = true, image_count.reset();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  bool is_object() const { return top_is_object_; }

 private:
  static constexpr int kImageCount = kCount;
  static constexpr int kOther = kCount + 1;

  static int member_of(std::string_view k) {
    static constexpr std::string_view names[] = {"type",    "sessionId", "lane",           "text",      "code",
                                                 "message", "status",    "digestMarkdown", "imageCount"};
    for (int i = 0; i <= kImageCount; ++i)
      if (k == names[i]) return i;
    return kOther;
  }
  bool top() const { return depth_ == 1; }
  bool scalar() const { return depth_ > 0; }  // a bare scalar line is no event
  bool open() {
    // The same bound as backend::parse_json: a container opened inside max containers fails.
    if (depth_ >= backend::kMaxJsonDepth) return false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  int member_ = kOther;
  bool top_is_object_ = false;
};

}  // namespace

std::optional<NdjsonEvent> parse_ndjson_line(std::string_view line) {
  LineFields f;
  bool parsed = false;
  try {
    parsed = json::sax_parse(line.begin(), line.end(), &f);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!parsed || !f.is_object()) return std::nullopt;
  auto& type = f.text[LineFields::kType];
  if (!type) return std::nullopt;
  auto take = [&f](LineFields::Member m) { return std::move(f.text[m]); };

  if (*type == "answer_delta") {
    auto session_id = take(LineFields::kSessionId);
    auto text = take(LineFields::kText);
    if (!session_id || !text) return std::nullopt;
    return AnswerDelta{std::move(*session_id), take(LineFields::kLane), std::move(*text)};
  }
  if (*type == "answer_done") {
    auto session_id = take(LineFields::kSessionId);
    if (!session_id) return std::nullopt;
    return AnswerDone{std::move(*session_id)};
  }
  if (*type == "stream_error") {
    StreamError e;
    if (auto code = take(LineFields::kCode)) e.code = std::move(*code);
    if (auto message = take(LineFields::kMessage)) e.message = std::move(*message);
    return e;
  }
  if (*type == "answer_error") {
    AnswerError e;
    if (auto code = take(LineFields::kCode)) e.code = std::move(*code);
    if (auto message = take(LineFields::kMessage)) e.message = std::move(*message);
    return e;
  }
  if (*type == "attachment_digest_status") {
    AttachmentDigestStatus s;
    if (auto status = take(LineFields::kStatus)) s.status = std::move(*status);
    return s;
  }
  if (*type == "attachment_context") {
    auto digest = take(LineFields::kDigest);
    // Only integer-typed numbers count: -1, 1.5 and 2.0 are all refused.
    if (!digest || !f.has_image_count || !f.image_count) return std::nullopt;
    return AttachmentContext{std::move(*digest), *f.image_count};
  }
  return std::nullopt;
}

namespace {

/// Appends `chunk` to `buffer` and hands every complete line's raw bytes (newline
/// excluded) to `on_line`, which returns false to stop. Bytes after the last newline stay
/// in `buffer`. Answers the raw size of a line over `max_line_bytes` (complete, or the
/// unfinished rest) when one ends the input.
template <class OnLine>
std::optional<std::size_t> split_lines(std::string& buffer, std::string_view chunk, std::size_t max_line_bytes,
                                       OnLine&& on_line) {
  // Only the new bytes can hold a newline: the old ones were scanned already.
  std::size_t scan = buffer.size();
  buffer.append(chunk);
  std::size_t start = 0;
  for (std::size_t nl = buffer.find('\n', scan); nl != std::string::npos; nl = buffer.find('\n', start)) {
    const std::size_t raw_bytes = nl - start;
    if (raw_bytes > max_line_bytes) {
      buffer.erase(0, nl + 1);
      return raw_bytes;
    }
    std::string_view raw(buffer.data() + start, raw_bytes);
    start = nl + 1;
    if (!on_line(raw)) break;
  }
  buffer.erase(0, start);
  if (buffer.size() > max_line_bytes) return buffer.size();
  return std::nullopt;
}

/// The line decoded lossily and trimmed; `decoded` holds the bytes only when some were
/// ill-formed (well-formed lines are used where they are).
std::string_view line_text(std::string_view raw, std::string& decoded) {
  if (shell::is_valid_utf8(raw)) return shell::trim_unicode_whitespace(raw);
  decoded = shell::decode_utf8_lossy(raw);
  return shell::trim_unicode_whitespace(decoded);
}

}  // namespace

std::vector<NdjsonLine> drain_ndjson_events(std::string& buffer, std::string_view chunk, std::size_t max_line_bytes) {
  std::vector<NdjsonLine> lines;
  std::string decoded;
  auto too_long = split_lines(buffer, chunk, max_line_bytes, [&](std::string_view raw) {
    std::string_view text = line_text(raw, decoded);
    if (!text.empty()) lines.push_back(NdjsonLine{std::string(text), parse_ndjson_line(text), raw.size()});
    return true;
  });
  if (too_long) lines.push_back(NdjsonLine{{}, std::nullopt, *too_long, true});
  return lines;
}

AnswerStreamReader::AnswerStreamReader(std::string request_id, Emit emit, Log log, std::size_t max_line_bytes,
                                       std::size_t max_answer_bytes)
    : request_id_(std::move(request_id)),
      emit_(std::move(emit)),
      log_(std::move(log)),
      max_line_bytes_(max_line_bytes),
      max_answer_bytes_(max_answer_bytes),
      delta_payload_{
          {"type", "answer_delta"}, {"requestId", request_id_}, {"sessionId", ""}, {"lane", nullptr}, {"text", ""}},
      chunk_payload_{{"requestId", request_id_}, {"text", ""}} {
  // Members of an object stay where they are while no key is added or removed.
  delta_session_id_ = &delta_payload_["sessionId"];
  delta_lane_ = &delta_payload_["lane"];
  delta_text_ = &delta_payload_["text"];
  chunk_text_ = &chunk_payload_["text"];
}

namespace {
/// Sets `target` to the string `value`, reusing its storage when it holds a string already.
void assign_string(json& target, const std::string& value) {
  if (target.is_string())
    target.get_ref<std::string&>() = value;
  else
    target = value;
}
}  // namespace

void AnswerStreamReader::emit_delta(const AnswerDelta& delta) {
  static const std::string delta_name = "answer_delta", chunk_name = "chat_stream_chunk";
  assign_string(*delta_session_id_, delta.session_id);
  if (delta.lane)
    assign_string(*delta_lane_, *delta.lane);
  else
    *delta_lane_ = nullptr;
  assign_string(*delta_text_, delta.text);
  emit_(delta_name, delta_payload_);
  assign_string(*chunk_text_, delta.text);
  emit_(chunk_name, chunk_payload_);
}

namespace {
std::string line_too_long(std::size_t limit) {
  return "Failed to read chat stream: NDJSON line longer than " + std::to_string(limit) + " bytes";
}
}  // namespace

std::optional<std::string> AnswerStreamReader::feed(std::string_view chunk) {
  if (ended_) return std::nullopt;
  std::optional<std::string> error;
  std::string decoded;
  auto too_long = split_lines(buffer_, chunk, max_line_bytes_, [&](std::string_view raw) {
    std::string_view text = line_text(raw, decoded);
    if (text.empty()) return true;
    error = handle(text, parse_ndjson_line(text));
    return !error;
  });
  if (error) {
    ended_ = true;
    return error;
  }
  if (too_long) {
    ended_ = true;
    return line_too_long(max_line_bytes_);
  }
  return std::nullopt;
}

std::optional<std::string> AnswerStreamReader::handle(std::string_view text, std::optional<NdjsonEvent> parsed) {
  if (!parsed) {
    log_("[chat_stream_response] Skipping malformed NDJSON line: " +
         std::string(shell::cut_at_char_boundary(text, kMalformedLogBytes)));
    return std::nullopt;
  }
  const std::string& rid = request_id_;
  return std::visit(
      [&](const auto& event) -> std::optional<std::string> {
        using T = std::decay_t<decltype(event)>;
        if constexpr (std::is_same_v<T, AnswerDelta>) {
          if (event.text.size() > max_answer_bytes_ - answer_text_.size())
            return "Failed to read chat stream: the answer is longer than " + std::to_string(max_answer_bytes_) +
                   " bytes";
          answer_text_ += event.text;
          emit_delta(event);
        } else if constexpr (std::is_same_v<T, AnswerDone>) {
          emit_("answer_done", json{{"type", "answer_done"}, {"requestId", rid}, {"sessionId", event.session_id}});
          emit_("chat_stream_complete", json{{"requestId", rid}, {"text", answer_text_}});
        } else if constexpr (std::is_same_v<T, StreamError>) {
          return "Stream error [" + event.code + "]: " + event.message;
        } else if constexpr (std::is_same_v<T, AnswerError>) {
          emit_("answer_error", json{{"requestId", rid}, {"code", event.code}, {"message", event.message}});
          return "Cloud retrieval error [" + event.code + "]: " + event.message;
        } else if constexpr (std::is_same_v<T, AttachmentDigestStatus>) {
          emit_("attachment_digest_status", json{{"requestId", rid}, {"status", event.status}});
        } else if constexpr (std::is_same_v<T, AttachmentContext>) {
          emit_("attachment_context",
                json{{"requestId", rid}, {"digestMarkdown", event.digest_markdown}, {"imageCount", event.image_count}});
        }
        return std::nullopt;
      },
      *parsed);
}

}  // namespace pellaro::chat
