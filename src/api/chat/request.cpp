/*
 * Prepares what a streaming chat request needs and words its failures, with no networking and no
 * state kept between calls. A base URL is parsed into host, port, TLS flag and target;
 * http_post_streaming connects to the first two and sends the target, with host_header()
 * rebuilding the Host value. The JSON body is assembled from the command's arguments, with the
 * history text reduced to role and text on the way. Input that cannot be used is answered with
 * nullopt or false, which callers must check before using the result.
 */
#include "api/chat/request.h"

#include <cctype>
#include <charconv>

namespace pellaro::chat {

using shell::json;

// Returns nullopt only when the whole text is unusable; a bad entry is dropped alone, so an array
// of nothing but bad entries gives an empty array.
std::optional<json> filter_history(std::string_view history_text) {
  json parsed = json::parse(history_text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error gives a discarded value, which is no array either, so this
  // one test covers both cases.
  if (!parsed.is_array()) return std::nullopt;
  json kept = json::array();
  for (const auto& item : parsed) {
    if (!item.is_object()) continue;
    auto role = item.find("role");
    auto content = item.find("content");
    if (role == item.end() || !role->is_string() || content == item.end()) continue;
    std::string text;
    if (content->is_string()) {
      text = content->get<std::string>();
    } else if (content->is_array()) {
      // Multi-part content: only the text parts reach the backend, joined as they come.
      for (const auto& part : *content) {
        if (!part.is_object()) continue;
        auto type = part.find("type");
        auto part_text = part.find("text");
        // The is_string test must stay before get_ref, which throws on a value of another type.
        if (type == part.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
        if (part_text == part.end() || !part_text->is_string()) continue;
        text += part_text->get_ref<const std::string&>();
      }
    } else {
      // Null, numbers and objects as content drop the message, whereas an array without text parts
      // keeps it with an empty text.
      continue;
    }
    // Built afresh, so any other member of the entry stays behind.
    kept.push_back(json{{"role", *role}, {"content", std::move(text)}});
  }
  return kept;
}

// Absent options are left out rather than sent as null; only userMessage and contextPipelineMode
// are present in every body.
json build_answer_request_body(const ChatStreamArgs& args) {
  json body = json::object();
  body["userMessage"] = args.user_message;
  if (args.system_prompt) body["systemPrompt"] = *args.system_prompt;
  // The image is a JSON value and may itself be null, which counts as absent.
  if (args.image_base64 && !args.image_base64->is_null()) body["imageBase64"] = *args.image_base64;
  if (args.history) {
    // History that is no JSON array is left out and the request still goes ahead; "[]" is sent as
    // an empty array.
    if (auto history = filter_history(*args.history)) body["history"] = std::move(*history);
  }
  if (args.response_profile) body["responseProfile"] = *args.response_profile;
  body["contextPipelineMode"] = args.context_pipeline_mode.value_or(kDefaultContextPipelineMode);
  return body;
}

// Joined as is: a base ending in "/" would give "//chat/stream".
std::string chat_stream_url(std::string_view base_url) { return std::string(base_url) + "/chat/stream"; }

// The body is left unnamed because none of its content reaches the returned text.
std::string map_backend_error(std::uint16_t status, std::string_view /*body*/, std::string_view label) {
  if (status == 401) return "Your session has expired. Please sign in again.";
  if (status == 502) return "Pellaro is temporarily unavailable. Please try again in a moment.";
  return "Something went wrong with " + std::string(label) + ". Please try again or contact support.";
}

// The views point at string literals, so they outlive the call. A code not listed, such as 299,
// gets the placeholder, never an empty view.
std::string_view status_reason(unsigned status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

namespace {

// Independent of the locale, unlike std::tolower; bytes outside A-Z pass unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Percent-escapes and non-ASCII bytes are not accepted, so an international name must arrive in
// its ASCII form.
bool is_reg_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// The host is stored without brackets and only an IPv6 literal can hold a colon, so the brackets
// return here: "::1" on port 8080 gives "[::1]:8080". The port is omitted only when it is the
// scheme's default; 80 with TLS is written out.
std::string HttpUrl::host_header() const {
  std::string value = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != (tls ? 443 : 80)) value += ":" + std::to_string(port);
  return value;
}

// After the scheme, "h:8443/a?b#c" splits into authority "h:8443" and tail "/a?b#c", giving host
// "h", port 8443 and target "/a?b".
std::optional<HttpUrl> parse_http_url(std::string_view url) {
  HttpUrl out;
  size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = url.substr(0, colon);
  if (iequals(scheme, "https")) {
    out.tls = true;
  } else if (!iequals(scheme, "http")) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  // substr throws when its start is npos, hence the separate case for a URL that ends with its
  // authority.
  std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
  // User information is refused; an "@" in the path or query is fine, being past the authority.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view host;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]" close is 4, so three characters from index 1 give "::1".
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
    if (host.empty()) return std::nullopt;
    // Checks the characters only, not that they form an address; a zone suffix with "%" fails.
    for (char c : host)
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return std::nullopt;
  } else {
    // An IPv6 address without brackets fails below: "::1" splits at its last colon, leaving ":" as
    // the host.
    size_t port_colon = authority.rfind(':');
    host = authority.substr(0, port_colon);
    if (port_colon != std::string_view::npos) port_text = authority.substr(port_colon + 1);
    if (host.empty()) return std::nullopt;
    for (char c : host)
      if (!is_reg_name_char(c)) return std::nullopt;
  }
  out.host = std::string(host);

  out.port = out.tls ? 443 : 80;
  // An empty port, as in "h:", keeps the default.
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // from_chars stops at the first non-digit, so "80a" is caught by the end pointer, and a number
    // too big for unsigned by ec. 70000 parses but exceeds the range, which must be checked before
    // the narrowing cast.
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value == 0 || value > 65535)
      return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
  }

  // The fragment is never sent.
  std::string_view target = tail.substr(0, tail.find('#'));
  // A space or line break would end the target early in the request line. Bytes above 0x7F pass.
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return std::nullopt;
  }
  // The request line needs a leading slash: an empty target becomes "/", and "?q=1" becomes
  // "/?q=1".
  out.target = target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
  return out;
}

// Refuses CR and LF, which would end the header line and start another; tab, bytes from 0x80 up
// and an empty value pass. make_request throws HttpConnectError on false.
bool is_valid_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the < 0x20 test without
    // this cast.
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
  }
  return true;
}

}  // namespace pellaro::chat
