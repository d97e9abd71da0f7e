/*
 * Converts between the program's values and the text a transcription WebSocket carries. Outgoing
 * audio goes from float samples to 16 kHz PCM bytes, and those become base64 inside a JSON frame
 * message; control messages are built the same way without audio. Caller-supplied strings pass
 * through one JSON string writer, which escapes them or throws on bad UTF-8. Incoming text is
 * parsed once and sorted into a kind that tells the reader whether to forward it. The functions
 * share no mutable state, so they depend on each other only through their arguments and results.
 */
#include "stt_streaming/wire.h"

#include <algorithm>
#include <cmath>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "backend/json.h"
#include "shell/utf8.h"

namespace pellaro {

// Trailing slashes go first, because the later suffix test matches "/api" only at the very end: a
// base ending in "/api/" loses the slash, then "/api", and finishes as "/stt/stream".
std::string derive_stt_ws_url(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.starts_with("https://")) {
    base.replace(0, 8, "wss://");
  } else if (auto at = base.find("http://"); at != std::string::npos) {
    base.replace(at, 7, "ws://");
  }
  if (base.ends_with("/api")) base.resize(base.size() - 4);
  return base + "/stt/stream";
}

namespace {

// One output sample y as two bytes, low first, at `o`.
inline void put_sample(std::uint8_t* o, float y) {
  // NaN has to become silence before the clamp, which would pass it through; converting NaN to an
  // integer is undefined behaviour.
  if (std::isnan(y)) y = 0.0f;
  y = std::clamp(y, -1.0f, 1.0f);
  // The scale is symmetric, so results stay within -32767 to 32767 and the cast cannot overflow.
  // For example 0.5 gives 16383.5, truncated to 16383 (0x3fff) and stored as ff 3f.
  auto value = static_cast<std::int16_t>(y * 32767.0f);  // truncation toward zero
  auto bits = static_cast<std::uint16_t>(value);
  o[0] = static_cast<std::uint8_t>(bits & 0xff);
  o[1] = static_cast<std::uint8_t>(bits >> 8);
}

}  // namespace

// Written by index into the buffer sized once (no capacity check per byte), and floor(t) taken
// by truncation, exact as t is never negative (std::floor is a library call without SSE4.1):
// the same bytes as the formula step by step, in about half the time.
std::vector<std::uint8_t> resample_to_16khz_i16_le(std::span<const float> x, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  const std::uint64_t length = x.size();
  if (length == 0 || rate == 0) return out;
  // At 16 kHz each output position falls exactly on an input sample, so no interpolation is
  // needed.
  if (rate == 16000) {
    out.resize(2 * length);
    for (std::uint64_t i = 0; i < length; ++i) put_sample(out.data() + 2 * i, x[i]);
    return out;
  }
  // Output count rounded up: 3 samples at 44100 Hz give 92099 / 44100 = 2. The last position, (n -
  // 1) * rate / 16000, is still below length, which keeps the index k inside the input.
  const std::uint64_t n = (length * 16000 + rate - 1) / rate;
  out.resize(2 * n);
  std::uint8_t* o = out.data();
  const auto r = static_cast<double>(rate);
  for (std::uint64_t i = 0; i < n; ++i, o += 2) {
    // Position of output i measured in input samples, computed from i each time so that rounding
    // errors do not add up over a long buffer.
    double t = r * static_cast<double>(i) / 16000.0;
    auto k = static_cast<std::uint64_t>(t);
    float a = x[k];
    // The right neighbour is held at the last sample when k is already there. With 3 samples at
    // 44100 Hz, i = 1 gives t = 2.75625 and k = 2, so both neighbours are x[2] and the output
    // equals it.
    float b = x[std::min(k + 1, length - 1)];
    auto f = static_cast<float>(t - static_cast<double>(k));
    put_sample(o, a + (b - a) * f);
  }
  return out;
}

namespace {

// Appends after whatever `out` already holds, so a message can be built in one buffer without a
// temporary string.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = out.size();
  // Every started group of 3 bytes takes 4 characters, so 4 bytes need 8. The write pointer is
  // taken after this resize, since growing may move the buffer.
  out.resize(at + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + at;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = kAlphabet[(v >> 6) & 63];
    *o++ = kAlphabet[v & 63];
  }
  // One or two leftover bytes are padded with zero bits on the right and filled up with '='. The
  // single byte 0x4d gives indexes 19 and 16, hence "TQ==".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    *o++ = kAlphabet[(v >> 18) & 63];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

namespace {

// Must agree with the SSE2 test below: this one finishes the tail shorter than 16 bytes, and does
// the whole scan where SSE2 is absent. 0x7f counts as plain in both.
bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// The end of the run from `i` that a JSON string holds as it is (printable ASCII other than
// '"' and '\\'). A frame's base64 text is one such run, so it is scanned with SSE2 (every
// x86-64 has it), 64 bytes between branches: as signed bytes, both controls and UTF-8 bytes
// are below 0x20, which leaves three compares for 16 bytes.
std::size_t plain_run_end(const unsigned char* s, std::size_t i, std::size_t n) {
#ifdef __SSE2__
  auto special = [s](std::size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    return _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  };
  // A hit leaves i at the start of the 64-byte block; the 16-byte loop then finds the exact byte.
  for (; i + 64 <= n; i += 64) {
    __m128i any =
        _mm_or_si128(_mm_or_si128(special(i), special(i + 16)), _mm_or_si128(special(i + 32), special(i + 48)));
    if (_mm_movemask_epi8(any)) break;
  }
  // Bit j of the mask stands for byte i + j, so the lowest set bit is the first special byte: mask
  // 0b1000 means i + 3.
  for (; i + 16 <= n; i += 16)
    if (int mask = _mm_movemask_epi8(special(i))) return i + static_cast<std::size_t>(__builtin_ctz(mask));
#endif
  while (i < n && is_plain(s[i])) ++i;
  return i;
}

}  // namespace

// Appends piece by piece, so when it throws, `out` keeps the opening quote and the text written so
// far; the caller has to discard it.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs that need no escaping (all of a base64 text) are copied whole.
    std::size_t run = plain_run_end(s, i, text.size());
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    auto c = s[i];
    // Valid multi-byte characters are copied unescaped and skipped as a whole, so continuation
    // bytes are never examined as characters of their own. A length of 0 is taken as invalid
    // UTF-8.
    if (c >= 0x80) {
      std::size_t len = shell::utf8_sequence_length(text, i);
      if (len == 0)
        throw JsonWriteError("invalid UTF-8 byte at index " + std::to_string(i) + ": 0x" + kHex[c >> 4] + kHex[c & 15]);
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    ++i;
  }
  out.push_back('"');
}

WsEndpoint parse_ws_endpoint(const std::string& url) {
  WsEndpoint ep;
  auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) throw std::invalid_argument("relative URL without a base");
  std::string scheme = url.substr(0, scheme_end);
  // The comparison is case-sensitive, so an upper-case scheme is refused.
  if (scheme == "wss") {
    ep.tls = true;
  } else if (scheme != "ws") {
    throw std::invalid_argument("URL scheme not supported");
  }
  std::size_t authority_start = scheme_end + 3;
  std::size_t authority_end = url.find_first_of("/?#", authority_start);
  std::string authority = url.substr(
      authority_start, authority_end == std::string::npos ? std::string::npos : authority_end - authority_start);
  // Credentials before the last '@' are dropped and appear in no field of the result.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host;
  std::string port;
  // A bracketed IPv6 host contains colons itself, so the port is looked for only after the closing
  // bracket.
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) throw std::invalid_argument("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') throw std::invalid_argument("invalid authority");
      port = rest.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) throw std::invalid_argument("empty host");
  for (unsigned char c : host)
    if (c <= 0x20 || c == 0x7f) throw std::invalid_argument("invalid host character");
  const std::string default_port = ep.tls ? "443" : "80";
  // Covers both a missing port and a bare trailing colon.
  if (port.empty()) port = default_port;
  // The length and digit tests come first so that std::stoul sees at most five digits and cannot
  // throw.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
    throw std::invalid_argument("invalid port number");
  ep.host = host;
  ep.port = port;
  // Brackets return for the header, where the colons of an IPv6 host would otherwise run into the
  // port. On wss, port 8443 is appended to the host, while 443 is left out.
  std::string bracketed = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  ep.host_header = port == default_port ? bracketed : bracketed + ":" + port;
  ep.target = authority_end == std::string::npos ? "/" : url.substr(authority_end);
  // A fragment is not sent to a server. Cutting it can leave the target empty, and a query may
  // follow the host directly, so the slash is added afterwards: "?x=1" becomes "/?x=1".
  if (auto hash = ep.target.find('#'); hash != std::string::npos) ep.target.resize(hash);
  if (ep.target.empty() || ep.target.front() != '/') ep.target.insert(0, "/");
  // A space or line break here would split the HTTP request line.
  for (unsigned char c : ep.target)
    if (c <= 0x20 || c == 0x7f) throw std::invalid_argument("invalid character in path");
  return ep;
}

std::string auth_header_problem(std::string_view token) {
  // Read as unsigned so that bytes from 0x80 up are accepted; as signed values they would count as
  // below 0x20.
  for (unsigned char c : token)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return "header value contains a control character";
  return {};
}

void write_audio_frame_message(std::string& out, const std::string& session_id, const AudioFrame& frame) {
  static constexpr std::string_view kHead = R"({"type":"frame","sessionId":)";
  static constexpr std::string_view kField = R"(,"audioBase64":)";
  const auto* pcm = std::get_if<std::vector<std::uint8_t>>(&frame.data);
  // The same size formula as in append_base64, needed ahead of the encoding to reserve the buffer.
  std::size_t payload = pcm ? (pcm->size() + 2) / 3 * 4 : std::get<std::string>(frame.data).size();
  // Clearing first also removes a partial message left by an earlier call that threw.
  out.clear();
  // Enough for the usual case (nothing to escape), so the text is written without regrowing.
  out.reserve(kHead.size() + session_id.size() + kField.size() + payload + 8);
  out += kHead;
  append_json_string(out, session_id);
  out += kField;
  if (pcm) {
    out.push_back('"');
    append_base64(out, *pcm);  // the alphabet needs no escaping
    out.push_back('"');
  } else {
    // This text is not checked to be base64, so it is escaped like any other string.
    append_json_string(out, std::get<std::string>(frame.data));
  }
  out.push_back('}');
}

std::string encode_audio_frame_message(const std::string& session_id, const AudioFrame& frame) {
  std::string out;
  write_audio_frame_message(out, session_id, frame);
  return out;
}

std::string encode_start_message(const std::string& session_id, const std::string& capture_mode) {
  std::string out = R"({"type":"start","sessionId":)";
  append_json_string(out, session_id);
  out += R"(,"captureMode":)";
  append_json_string(out, capture_mode);
  out.push_back('}');
  return out;
}

std::string encode_end_message(const std::string& session_id) {
  std::string out = R"({"type":"end","sessionId":)";
  append_json_string(out, session_id);
  out.push_back('}');
  return out;
}

std::string encode_cancel_message(const std::string& session_id) {
  std::string out = R"({"type":"cancel","sessionId":)";
  append_json_string(out, session_id);
  out.push_back('}');
  return out;
}

// Exact, case-sensitive match. A new service message type has to be added here, or
// read_backend_message will refuse it.
bool is_backend_stt_event(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"stream_started", "audio_stream_ready", "stt_partial",
                                                "stt_final",      "stream_closed",      "stream_error"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

BackendMessage read_backend_message(std::string_view text) {
  BackendMessage m;
  try {
    m.value = backend::parse_json(text);
  } catch (const std::exception& e) {
    // The kind is already malformed by default, so only the reason is filled in.
    m.error = e.what();
    return m;
  }
  const auto type = m.value.is_object() ? m.value.find("type") : m.value.end();
  if (!m.value.is_object() || type == m.value.end() || !type->is_string()) {
    m.kind = BackendMessage::Kind::untyped;
    m.value = nullptr;
    return m;
  }
  // Copied out before the value may be reset below, since `type` points into that value.
  m.type = type->get<std::string>();
  m.kind = is_backend_stt_event(m.type) ? BackendMessage::Kind::event : BackendMessage::Kind::refused;
  // A refused message keeps its type name for the caller but loses its content.
  if (m.kind == BackendMessage::Kind::refused) m.value = nullptr;
  return m;
}

}  // namespace pellaro
