// The answer request without a network: body, history filter, address rules, error texts.
#include "api/chat/request.h"

#include <gtest/gtest.h>

using namespace pellaro::chat;
using shell::json;

namespace {

// The baseline for a case: three values set, the rest left at the struct's defaults. The id and
// the token are distinctive texts, so the body test can search for them and show that neither got
// in.
ChatStreamArgs base_args() {
  ChatStreamArgs a;
  a.request_id = "req-1";
  a.user_message = "What is NDJSON?";
  a.access_token = "secret-token";
  return a;
}

}  // namespace

TEST(AnswerRequestBody, OptionalKeysAndDefaults) {
  struct Case {
    const char* name;
    // A plain function pointer, so a row can hold a lambda without captures; one that captures
    // would not convert to it.
    void (*tweak)(ChatStreamArgs&);
    const char* expected;
  };
  // The comparison is on the exact text of dump(), so key order and spacing count. A null image
  // and an unusable history leave their key out, while an empty mode and an empty history array
  // are still sent.
  const Case cases[] = {
      {"minimal", [](ChatStreamArgs&) {}, R"({"contextPipelineMode":"local","userMessage":"What is NDJSON?"})"},
      {"empty mode is sent unchanged", [](ChatStreamArgs& a) { a.context_pipeline_mode = ""; },
       R"({"contextPipelineMode":"","userMessage":"What is NDJSON?"})"},
      {"image as text", [](ChatStreamArgs& a) { a.image_base64 = json("/9j/AA=="); },
       R"({"contextPipelineMode":"local","imageBase64":"/9j/AA==","userMessage":"What is NDJSON?"})"},
      {"image as list",
       [](ChatStreamArgs& a) {
         a.image_base64 = json::array({"a", "b"});
       },
       R"({"contextPipelineMode":"local","imageBase64":["a","b"],"userMessage":"What is NDJSON?"})"},
      {"image null", [](ChatStreamArgs& a) { a.image_base64 = json(nullptr); },
       R"({"contextPipelineMode":"local","userMessage":"What is NDJSON?"})"},
      {"empty history array", [](ChatStreamArgs& a) { a.history = "[]"; },
       R"({"contextPipelineMode":"local","history":[],"userMessage":"What is NDJSON?"})"},
      {"history not JSON", [](ChatStreamArgs& a) { a.history = "not json"; },
       R"({"contextPipelineMode":"local","userMessage":"What is NDJSON?"})"},
      {"history an object", [](ChatStreamArgs& a) { a.history = R"({"role":"user","content":"x"})"; },
       R"({"contextPipelineMode":"local","userMessage":"What is NDJSON?"})"},
      {"everything, keys ascending",
       [](ChatStreamArgs& a) {
         // Set in a different order from the expected output, and the message has role before
         // content, so the ascending keys cannot come from insertion order.
         a.system_prompt = "Be brief.";
         a.response_profile = "interview";
         a.context_pipeline_mode = "cloud-experimental";
         a.image_base64 = json("img");
         a.history = R"([{"role":"user","content":"hi"}])";
       },
       R"({"contextPipelineMode":"cloud-experimental","history":[{"content":"hi","role":"user"}],"imageBase64":"img",)"
       R"("responseProfile":"interview","systemPrompt":"Be brief.","userMessage":"What is NDJSON?"})"},
  };
  for (const auto& c : cases) {
    auto args = base_args();
    c.tweak(args);
    std::string body = build_answer_request_body(args).dump();
    EXPECT_EQ(body, c.expected) << c.name;
    // The token travels in the Authorization header and the request id labels the events to the
    // page; neither may appear in the body.
    EXPECT_EQ(body.find("secret-token"), std::string::npos) << c.name;
    EXPECT_EQ(body.find("req-1"), std::string::npos) << c.name;
  }
}

TEST(HistoryFilter, KeepsUsableMessagesAndFlattensTextParts) {
  // Text parts are joined without a separator, so "a", an image and "b" give "ab". In the third
  // message no part counts (wrong case, numeric text, bare string, no type), yet the message stays
  // with empty content because its content is an array.
  auto kept = filter_history(R"([
    {"role": "user", "content": [{"type": "text", "text": "a"}, {"type": "image"}, {"type": "text", "text": "b"}]},
    {"role": "assistant", "content": []},
    {"role": "user", "content": [{"type": "TEXT", "text": "x"}, {"type": "text", "text": 5}, "bare", {"text": "y"}]},
    {"role": 7, "content": "numeric role"},
    {"role": "user"},
    {"role": "user", "content": null},
    {"role": "user", "content": 3},
    {"role": "user", "content": true},
    {"role": "user", "content": {"text": "object"}},
    "not an object",
    {"role": "system", "content": "kept", "name": "dropped key", "id": 4}
  ])");
  // Stops here when there is no value, since dereferencing an empty optional below would be
  // undefined.
  ASSERT_TRUE(kept.has_value());
  // Four of the eleven entries remain, in their order and cut down to role and content. Content
  // that is neither text nor an array drops the whole message.
  EXPECT_EQ(*kept, json::parse(R"([
    {"role": "user", "content": "ab"},
    {"role": "assistant", "content": ""},
    {"role": "user", "content": ""},
    {"role": "system", "content": "kept"}
  ])"));
  // No value is not the same as an empty list: it stands for text that does not parse or is not an
  // array, the kind of history for which the body has no key at all.
  EXPECT_FALSE(filter_history("").has_value());
  EXPECT_FALSE(filter_history("42").has_value());
  EXPECT_FALSE(filter_history("[1,").has_value());
}

TEST(BackendErrors, StatusTextsIgnoreTheBody) {
  // The body's detail must not reach the user, so the result depends on the status and, in the
  // general text, on the name passed last.
  EXPECT_EQ(map_backend_error(401, "{\"detail\":\"jwt expired\"}", "chat"),
            "Your session has expired. Please sign in again.");
  EXPECT_EQ(map_backend_error(502, "<html>upstream secret-host:8080 down</html>", "chat"),
            "Pellaro is temporarily unavailable. Please try again in a moment.");
  // 503 gets the general text although 502 has its own, and a redirect such as 302 counts as an
  // error too.
  for (std::uint16_t status : {400, 403, 404, 429, 500, 503, 302}) {
    EXPECT_EQ(map_backend_error(status, "internal detail", "chat"),
              "Something went wrong with chat. Please try again or contact support.")
        << status;
  }
  EXPECT_EQ(status_reason(200), "OK");
  EXPECT_EQ(status_reason(401), "Unauthorized");
  EXPECT_EQ(status_reason(502), "Bad Gateway");
  EXPECT_EQ(status_reason(299), "<unknown status code>");
}

TEST(HttpAddress, ParsesWhatCanBeConnectedTo) {
  struct Case {
    const char* url;
    // Rows that must be refused stop after this field; the defaults below only fill the struct and
    // are not compared.
    bool ok;
    bool tls = false;
    const char* host = "";
    std::uint16_t port = 0;
    const char* target = "";
    // The port appears here only when it differs from the scheme's default: 8443 is written, 443
    // for https is not. An IPv6 host gets its brackets back, which the host field lacks.
    const char* host_header = "";
  };
  // The scheme is matched without regard to case, a fragment is cut off while the query stays, a
  // missing path becomes "/", and a colon without digits means the default port.
  const Case cases[] = {
      {"http://127.0.0.1:8787/chat/stream", true, false, "127.0.0.1", 8787, "/chat/stream", "127.0.0.1:8787"},
      {"https://api.example/chat/stream", true, true, "api.example", 443, "/chat/stream", "api.example"},
      {"HTTPS://api.example:8443/v1/chat/stream?x=1#frag", true, true, "api.example", 8443, "/v1/chat/stream?x=1",
       "api.example:8443"},
      {"http://[::1]:9/chat/stream", true, false, "::1", 9, "/chat/stream", "[::1]:9"},
      {"http://host", true, false, "host", 80, "/", "host"},
      {"/chat/stream", false},                   // empty base
      {"ftp://api.example/chat/stream", false},  // other scheme
      {"http://user:pw@api.example/x", false},   // user info
      {"http://api.example:99999/x", false},     // port out of range
      {"http://api.example:/x", true, false, "api.example", 80, "/x", "api.example"},
      {"http://:80/x", false},                  // no host
      {"http://bad host/x", false},             // space in host
      {"http://api.example/a b", false},        // space in path
      {"http://api.example/a\r\nX: y", false},  // header injection through the path
  };
  for (const auto& c : cases) {
    auto url = parse_http_url(c.url);
    // A mismatch ends the test, because the checks below dereference the result.
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!url) continue;
    EXPECT_EQ(url->tls, c.tls) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->target, c.target) << c.url;
    EXPECT_EQ(url->host_header(), c.host_header) << c.url;
  }
}

TEST(HttpAddress, HeaderValuesWithoutControlCharacters) {
  // An empty token leaves a trailing space, which is still a valid value; a tab passes as well,
  // unlike the other control characters tried here.
  EXPECT_TRUE(is_valid_header_value("Bearer "));
  EXPECT_TRUE(is_valid_header_value("Bearer eyJ.abc-_\t~"));
  EXPECT_FALSE(is_valid_header_value("Bearer a\r\nX-Injected: 1"));
  // The length is given because a plain literal would end at the NUL and be tested as the valid
  // "Bearer a"; the ten bytes include the NUL and the "b" after it.
  EXPECT_FALSE(is_valid_header_value(std::string("Bearer a\0b", 10)));
  EXPECT_FALSE(is_valid_header_value("Bearer \x7f"));
}
