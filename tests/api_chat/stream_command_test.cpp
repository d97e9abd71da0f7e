// `chat_stream_response` end to end: the real HTTP client against the fake backend.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "api/chat/commands.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "tests/support/fake_backend.h"
#include "tests/support/test_app.h"
#include "tests/support/test_tls.h"

using pellaro::testing::FakeBackend;
using pellaro::testing::TestApp;
using shell::json;

namespace {

// Unusual enough that finding it in the log output can only mean that the token was written there.
constexpr const char* kToken = "tok-SECRET-4f1e";
// The one text the user sees for a refused connection, an unusable address, a header that may not
// be sent and a failed certificate check; the cause is not part of it.
constexpr const char* kUnreachable = "Could not reach Pellaro. Check your connection and try again.";

// Other events sent to the window are left out, so the exact lists and counts below depend on the
// answer stream alone.
const std::vector<std::string> kEventNames = {"answer_delta",         "chat_stream_chunk", "answer_done",
                                              "chat_stream_complete", "answer_error",      "attachment_digest_status",
                                              "attachment_context"};

/// The answer-stream events "main" received, in order, as "name payload".
std::vector<std::string> stream_events(TestApp& t) {
  std::vector<std::string> out;
  for (const auto& d : t.window("main")->deliveries()) {
    if (d.kind != shell::Delivery::Kind::event) continue;
    if (std::find(kEventNames.begin(), kEventNames.end(), d.name) == kEventNames.end()) continue;
    out.push_back(d.name + " " + d.value.dump());
  }
  return out;
}

std::vector<std::string> chat_lines(TestApp& t) {
  std::vector<std::string> out;
  // Lines are picked by their prefix; rfind with position 0 matches only at the start of the line.
  for (const auto& line : t.stderr_lines())
    if (line.rfind("[chat_stream_response]", 0) == 0) out.push_back(line);
  return out;
}

// The smallest valid set of arguments. Keys in extra replace those of the same name or are added,
// so a test states just what it changes.
json call_args(json extra = json::object()) {
  json args = {{"requestId", "req-7"}, {"userMessage", "Summarise the call"}, {"accessToken", kToken}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// One NDJSON record. dump() without indentation escapes line breaks inside strings, so the newline
// added here is the only one.
std::string line(const json& value) { return value.dump() + "\n"; }

/// A loopback port nothing listens on.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-filled, so the port is 0 and the kernel picks a free one at bind; getsockname then reads
  // it back. The socket is closed without listen, which leaves a port that refuses connections.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// One backend serves the whole suite and is reset before each test, because tests count its logged
// requests and script its next answers. The address reaches the app through the environment
// variable, which a test may overwrite before it makes its call.
class ChatStreamCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { backend_ = new FakeBackend(); }
  static void TearDownTestSuite() {
    delete backend_;
    backend_ = nullptr;
  }
  void SetUp() override {
    backend_->reset();
    ::setenv("VITE_API_BASE_URL", backend_->base_url().c_str(), 1);
  }
  // Clears the variable even when a test replaced it, so no later test in the process inherits the
  // address.
  void TearDown() override { ::unsetenv("VITE_API_BASE_URL"); }

  static FakeBackend* backend_;
};
FakeBackend* ChatStreamCommand::backend_ = nullptr;

}  // namespace

TEST_F(ChatStreamCommand, PostsTheBodyAndStreamsEventsInOrder) {
  // "/api" prefix and doubled trailing slash: both slashes go before "/chat/stream".
  ::setenv("VITE_API_BASE_URL", (backend_->base_url() + "/api//").c_str(), 1);
  // The euro sign takes three bytes in UTF-8 and the thumbs-up four, which gives the splits below
  // places inside a character.
  const std::string euro_text = "costs 5\xE2\x82\xAC, ok \xF0\x9F\x91\x8D";
  // Besides valid records the body has a line that is not JSON, a blank line ending in CR LF, and
  // a last record without its end or newline. Of these only the first shows up again, as a log
  // line.
  std::string body = line({{"type", "attachment_digest_status"}, {"status", "ready"}}) +
                     line({{"type", "attachment_context"}, {"digestMarkdown", "# Notes"}, {"imageCount", 2}}) +
                     "garbage line\r\n\r\n" +
                     line({{"type", "answer_delta"}, {"sessionId", "s9"}, {"lane", "fast"}, {"text", "It "}}) +
                     line({{"type", "answer_delta"}, {"sessionId", "s9"}, {"text", euro_text}}) +
                     line({{"type", "answer_done"}, {"sessionId", "s9"}}) + "{\"type\":\"answer_delta\"";
  // Cut inside the euro sign and inside the thumbs-up.
  std::size_t euro = body.find("\xE2\x82\xAC"), thumbs = body.find("\xF0\x9F\x91\x8D");
  // The cuts at euro + 1 and euro + 2 leave the middle byte of the sign alone in a piece, and
  // thumbs + 3 parts the last byte from the first three. Decoding piece by piece would damage both
  // characters, so bytes must be kept until their line is complete.
  backend_->script("chat-stream", json::array({{{"body", body}, {"splitAt", {10, euro + 1, euro + 2, thumbs + 3}}}}));

  TestApp t(pellaro::testing::headless_hooks());
  auto r = t.call(
      "chat_stream_response",
      call_args(
          {{"systemPrompt", "Be brief."},
           {"imageBase64", json::array({"AAA=", "BBB="})},
           {"history",
            R"([{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}],"x":1},{"role":2,"content":"no"}])"},
           {"responseProfile", "concise"}}));
  ASSERT_TRUE(r.answered);
  ASSERT_TRUE(r.ok) << r.value.dump();
  // The reply is the text of the deltas joined in order, the same text that chat_stream_complete
  // carries.
  EXPECT_EQ(r.value, "It " + euro_text);

  // A delta yields two events: the full record, with a missing lane as null, then a chunk with
  // just the text. answer_done is likewise followed by chat_stream_complete. The attachment events
  // lose their type key, and the request id is added to every payload.
  const std::vector<std::string> expected = {
      R"(attachment_digest_status {"requestId":"req-7","status":"ready"})",
      R"(attachment_context {"digestMarkdown":"# Notes","imageCount":2,"requestId":"req-7"})",
      R"(answer_delta {"lane":"fast","requestId":"req-7","sessionId":"s9","text":"It ","type":"answer_delta"})",
      R"(chat_stream_chunk {"requestId":"req-7","text":"It "})",
      "answer_delta " + json{{"lane", nullptr},
                             {"requestId", "req-7"},
                             {"sessionId", "s9"},
                             {"text", euro_text},
                             {"type", "answer_delta"}}
                            .dump(),
      "chat_stream_chunk " + json{{"requestId", "req-7"}, {"text", euro_text}}.dump(),
      R"(answer_done {"requestId":"req-7","sessionId":"s9","type":"answer_done"})",
      "chat_stream_complete " + json{{"requestId", "req-7"}, {"text", "It " + euro_text}}.dump(),
  };
  EXPECT_EQ(stream_events(t), expected);

  auto log = backend_->log_of("chat-stream");
  // Exactly one request, so nothing was retried; the checks below also need the entry to exist.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/api/chat/stream");
  EXPECT_EQ(log[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  // The message with the numeric role is gone, the extra key "x" is dropped and the two text parts
  // have become "ab".
  EXPECT_EQ(
      log[0]["body"],
      R"({"contextPipelineMode":"local","history":[{"content":"ab","role":"user"}],"imageBase64":["AAA=","BBB="],)"
      R"("responseProfile":"concise","systemPrompt":"Be brief.","userMessage":"Summarise the call"})");

  // The whole list is compared, so an additional line fails too. The malformed line is quoted
  // without its CR, and neither the blank line nor the unfinished record is reported.
  EXPECT_EQ(chat_lines(t),
            (std::vector<std::string>{
                "[chat_stream_response] POST " + backend_->base_url() + "/api/chat/stream contextPipelineMode=local",
                "[chat_stream_response] backend status=200 OK",
                "[chat_stream_response] Skipping malformed NDJSON line: garbage line",
            }));
  // Looks through the whole of stderr, not just this command's lines.
  for (const auto& l : t.stderr_lines()) EXPECT_EQ(l.find(kToken), std::string::npos) << l;
}

TEST_F(ChatStreamCommand, ErrorStatusesBecomeFixedTexts) {
  struct Case {
    int status;
    const char* line;
    // Null marks the case that must succeed.
    const char* error;
  };
  const Case cases[] = {
      {401, "backend status=401 Unauthorized", "Your session has expired. Please sign in again."},
      {502, "backend status=502 Bad Gateway", "Pellaro is temporarily unavailable. Please try again in a moment."},
      {404, "backend status=404 Not Found", "Something went wrong with chat. Please try again or contact support."},
      {500, "backend status=500 Internal Server Error",
       "Something went wrong with chat. Please try again or contact support."},
      {299, "backend status=299 <unknown status code>", nullptr},  // still a success status
  };
  for (const auto& c : cases) {
    // The body names an internal host and repeats the token; comparing the reply with a fixed text
    // shows that none of it is passed on.
    backend_->script("chat-stream",
                     json::array({{{"status", c.status},
                                   {"contentType", "text/plain"},
                                   {"body", "upstream db-7.internal exploded; token " + std::string(kToken)}}}));
    TestApp t(pellaro::testing::headless_hooks());
    // An empty mode is not replaced by the default, so the POST line checked below ends right
    // after the equals sign.
    auto r = t.call("chat_stream_response", call_args({{"contextPipelineMode", ""}}));
    ASSERT_TRUE(r.answered) << c.status;
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.status;
      EXPECT_EQ(r.value, c.error) << c.status;
    } else {
      EXPECT_TRUE(r.ok) << c.status;
      EXPECT_EQ(r.value, "") << c.status;  // the body had no usable line
    }
    auto lines = chat_lines(t);
    // At least two rather than exactly two: the 299 answer counts as success, so its body is read
    // as a stream and may add a line about unusable text.
    ASSERT_GE(lines.size(), 2u) << c.status;
    EXPECT_EQ(lines[0], "[chat_stream_response] POST " + backend_->base_url() + "/chat/stream contextPipelineMode=");
    EXPECT_EQ(lines[1], std::string("[chat_stream_response] ") + c.line);
    // A failed status is reported through the reply alone; the page gets no answer_error event for
    // it.
    EXPECT_TRUE(stream_events(t).empty()) << c.status;
  }
}

TEST_F(ChatStreamCommand, UnreachableBackendPrintsNoStatus) {
  struct Case {
    std::string base;
    json extra;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port()), json::object()},
      {"not a url", json::object()},
      // A header value that may not be sent: refused before anything goes out.
      {backend_->base_url(), {{"accessToken", "abc\r\nX-Injected: 1"}}},
  };
  for (const auto& c : cases) {
    ::setenv("VITE_API_BASE_URL", c.base.c_str(), 1);
    TestApp t(pellaro::testing::headless_hooks());
    auto r = t.call("chat_stream_response", call_args(c.extra), "main", std::chrono::seconds(30));
    ASSERT_TRUE(r.answered) << c.base;
    EXPECT_FALSE(r.ok) << c.base;
    EXPECT_EQ(r.value, kUnreachable) << c.base;
    auto lines = chat_lines(t);
    // The POST line is printed before the attempt, so it appears even for an address that cannot
    // be parsed. A second line would be a status, and no response came.
    ASSERT_EQ(lines.size(), 1u) << c.base;
    EXPECT_EQ(lines[0].rfind("[chat_stream_response] POST ", 0), 0u);
  }
  // This matters most for the last case: its address is the working backend, so an empty log shows
  // that the bad header stopped the request before it was sent.
  EXPECT_TRUE(backend_->log_of("chat-stream").empty());
}

// The token never travels in clear text off the machine: an http address is used only for
// loopback hosts and refused for any other before anything is sent (a documentation
// address that no network routes).
TEST_F(ChatStreamCommand, UnencryptedAddressesOnlyForLoopback) {
  std::vector<std::string> debug;
  std::mutex debug_mutex;
  // The sink may be called from a thread other than the test's, hence the lock here and around the
  // reads below.
  shell::log::set_sink([&](shell::log::Level, const std::string& m) {
    std::lock_guard lock(debug_mutex);
    debug.push_back(m);
  });
  // The sink refers to local variables, so it must be removed before they are destroyed, also when
  // an ASSERT returns early. Declared after them, this object is destroyed first.
  struct SinkReset {
    ~SinkReset() { shell::log::set_sink(nullptr); }
  } sink_reset;
  ::setenv("VITE_API_BASE_URL", "http://192.0.2.1:9/api", 1);
  TestApp t(pellaro::testing::headless_hooks());
  auto r = t.call("chat_stream_response", call_args(), "main", std::chrono::seconds(30));
  ASSERT_TRUE(r.answered);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, kUnreachable);
  {
    std::lock_guard lock(debug_mutex);
    ASSERT_FALSE(debug.empty());
    // The user sees the general text; the reason with the host goes to the debug log and must be
    // the last message there.
    EXPECT_EQ(debug.back(),
              "chat_stream_response: refused: an unencrypted address is allowed only for this machine (loopback); "
              "192.0.2.1 needs TLS");
  }
  // "localhost" is this machine too.
  backend_->script("chat-stream",
                   json::array({{{"body", line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "local"}})}}}));
  ::setenv("VITE_API_BASE_URL", ("http://localhost:" + std::to_string(backend_->port())).c_str(), 1);
  // Uses the same app after the variable has changed, so the address has to be read per call and
  // not once at startup.
  auto local = t.call("chat_stream_response", call_args());
  EXPECT_TRUE(local.ok) << local.value;
  EXPECT_EQ(local.value, "local");
}

// Interim responses (100 Continue, 103 Early Hints) come before the real head.
TEST_F(ChatStreamCommand, InterimResponsesAreSkipped) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "after hints"}});
  // The first call gets two interim heads before its 200, the second gets one before a 401. Taking
  // an interim head for the final one would lose the text in the first case and the session
  // message in the second.
  backend_->script("chat-stream", json::array({{{"interim", {100, 103}}, {"body", delta}},
                                               {{"interim", {103}}, {"status", 401}, {"body", "no"}}}));
  TestApp t(pellaro::testing::headless_hooks());
  auto r = t.call("chat_stream_response", call_args());
  EXPECT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "after hints");
  auto expired = t.call("chat_stream_response", call_args());
  EXPECT_FALSE(expired.ok);
  EXPECT_EQ(expired.value, "Your session has expired. Please sign in again.");
  auto lines = chat_lines(t);
  // One status line per answer, with the final status.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[chat_stream_response] backend status=200 OK"), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[chat_stream_response] backend status=401 Unauthorized"), 1);
}

TEST_F(ChatStreamCommand, BodyCutShortIsAReadFailure) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "partial"}});
  // Chunked framing without its last chunk, and a Content-Length that is never reached.
  for (json framing : {json(false), json(10000)}) {
    // The second piece is half a record and then the connection is cut. A framing of false gives a
    // chunked body; 10000 announces far more bytes than are sent.
    backend_->script(
        "chat-stream",
        json::array({{{"chunks", {delta, "{\"type\":\"answer_del"}}, {"end", "abort"}, {"contentLength", framing}}}));
    TestApp t(pellaro::testing::headless_hooks());
    auto r = t.call("chat_stream_response", call_args());
    ASSERT_TRUE(r.answered);
    EXPECT_FALSE(r.ok);
    // Just the start is compared, because the text after it is the cause.
    EXPECT_EQ(r.value.get<std::string>().rfind("Failed to read chat stream: ", 0), 0u) << r.value;
    // The complete record gave its delta and its chunk; the half record gave nothing.
    EXPECT_EQ(stream_events(t).size(), 2u);  // what arrived before the cut was still delivered
  }
}

TEST_F(ChatStreamCommand, ErrorLinesEndTheCommand) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "a"}});
  struct Case {
    std::string error_line;
    const char* error;
    // The delta before the error accounts for two events. stream_error adds none, answer_error
    // adds one. The delta right after the error line would add two more if it were still
    // processed.
    std::size_t events;
  };
  // The second error has neither code nor message, so the reply shows the fallbacks "unknown" and
  // "Cloud retrieval failed."
  const Case cases[] = {
      {line({{"type", "stream_error"}, {"code", "overload"}, {"message", "Try later"}}),
       "Stream error [overload]: Try later", 2},
      {line({{"type", "answer_error"}}), "Cloud retrieval error [unknown]: Cloud retrieval failed.", 3},
  };
  for (const auto& c : cases) {
    // The rest of the response is never read: a long pause after the error line must not delay the answer.
    backend_->script("chat-stream",
                     json::array({{{"chunks", {delta + c.error_line + delta, json{{"delayMs", 20000}}, delta}}}}));
    TestApp t(pellaro::testing::headless_hooks());
    // Half of the scripted pause of 20 seconds: a command that waited for the rest of the body
    // would still be unanswered at this limit.
    auto r = t.call("chat_stream_response", call_args(), "main", std::chrono::seconds(10));
    ASSERT_TRUE(r.answered) << c.error;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
    EXPECT_EQ(stream_events(t).size(), c.events) << c.error;
  }
}

/// A call answered later: dispatched now, its reply kept for the test to wait for.
struct Pending {
  // Shared, because the reply callback holds its own copy of the struct: a reply that comes after
  // the test has returned still writes to live memory.
  std::shared_ptr<std::atomic<bool>> answered = std::make_shared<std::atomic<bool>>(false);
  // The success flag and the value; meaningful once answered is true.
  std::shared_ptr<std::pair<bool, json>> reply = std::make_shared<std::pair<bool, json>>();
  bool wait(std::chrono::milliseconds timeout) {
    auto done = answered;
    // Waiting has to run the posted tasks, since the reply is stored by one of them; simply
    // sleeping here would never see it.
    return shell::MainThread::pump_until([done] { return done->load(); }, timeout);
  }
};

Pending dispatch(TestApp& t, const std::string& command, json args, const std::string& window = "main") {
  Pending p;
  t.app().dispatch(command, std::move(args), window, [p](bool ok, const json& value) {
    // The callback posts the reply instead of storing it, so the unguarded pair is written and
    // read on the same thread. The pair is filled before the flag is set, so whoever sees the flag
    // finds the reply complete.
    shell::MainThread::post([p, ok, value] {
      *p.reply = {ok, value};
      *p.answered = true;
    });
  });
  return p;
}

// Polls, because the backend notices a closed connection a little later than the client closes it.
// Returns false if responses are still open at the deadline.
bool connections_close(FakeBackend& backend, std::chrono::milliseconds within) {
  auto until = std::chrono::steady_clock::now() + within;
  while (backend.open_responses("chat-stream") != 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A cancelled answer closes its connection at once, whether the backend still sends or
// has stalled, and emits nothing more; a cancel that comes before its answer started
// ends that answer before it connects.
TEST_F(ChatStreamCommand, ACancelledAnswerClosesItsConnectionWithinASecond) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "part"}});
  json steps = json::array();
  // The steps are used up in request order: the first four answers send one delta and stall, the
  // fifth below sends a second delta after 300 ms and has more to come after 30 seconds.
  for (int i = 0; i < 4; ++i) steps.push_back({{"chunks", {delta}}, {"end", "stall"}});
  steps.push_back({{"chunks", {delta, json{{"delayMs", 300}}, delta, json{{"delayMs", 30000}}, delta}}});
  backend_->script("chat-stream", steps);
  TestApp t(pellaro::testing::headless_hooks());
  // Request ids are never reused (the page makes a new one per answer); neither are they
  // when this test runs again in the same process.
  static int run = 0;
  const std::string prefix = "run" + std::to_string(run++) + "-";

  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string id = prefix + std::to_string(i);
    auto answer = dispatch(t, "chat_stream_response", call_args({{"requestId", id}}));
    // Waits for a chunk with this id, so the cancel hits an answer that is already streaming and
    // not one that has yet to start.
    ASSERT_TRUE(shell::MainThread::pump_until(
        [&] {
          for (const auto& e : t.window("main")->events("chat_stream_chunk"))
            if (e.value.value("requestId", "") == id) return true;
          return false;
        },
        std::chrono::seconds(10)));
    // The fifth answer is cancelled after its second delta. The four earlier ones left two events
    // each and this one gives four, so the wait ends at 8 + 4 = 12.
    if (i == 4)
      ASSERT_TRUE(shell::MainThread::pump_until([&] { return stream_events(t).size() >= 2 * 4 + 4; },
                                                std::chrono::seconds(10)));
    // Counted right before the cancel; the same count afterwards shows that no complete or error
    // event followed.
    auto before = stream_events(t).size();
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.call("chat_stream_cancel", {{"requestId", id}}).ok);
    ASSERT_TRUE(answer.wait(std::chrono::seconds(1))) << "the cancelled call is still running";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(answer.reply->first);
    // A text of its own, so a cancel can be told apart from a connection that failed while
    // reading.
    EXPECT_EQ(answer.reply->second, "The answer was cancelled.");
    EXPECT_EQ(stream_events(t).size(), before);
  }
  EXPECT_TRUE(connections_close(*backend_, std::chrono::seconds(1)));

  auto requests = backend_->log_of("chat-stream").size();
  // Cancels an id that has not been used yet. It has to be remembered, so that the call made next
  // ends at once and the number of logged requests stays the same.
  EXPECT_TRUE(t.call("chat_stream_cancel", {{"requestId", prefix + "early"}}).ok);
  auto early = t.call("chat_stream_response", call_args({{"requestId", prefix + "early"}}));
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "The answer was cancelled.");
  EXPECT_EQ(backend_->log_of("chat-stream").size(), requests);
  EXPECT_TRUE(t.call("chat_stream_cancel", {{"requestId", prefix + "0"}}).ok) << "an answer already over is fine";
  // The id of an answer already over is cancelled and then used again. That cancel must not be
  // remembered the way the early one was, or this call would end as cancelled.
  backend_->script("chat-stream", json::array({{{"chunks", {delta}}}}));
  EXPECT_TRUE(t.call("chat_stream_response", call_args({{"requestId", prefix + "0"}})).ok)
      << "a cancel of an answer that was over stops no later one";
}

// A backend that stops sending ends the answer with the read failure after the idle time.
TEST_F(ChatStreamCommand, AStalledStreamEndsAfterTheIdleTime) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "part"}});
  backend_->script("chat-stream", json::array({{{"chunks", {delta}}, {"end", "stall"}},
                                               {{"chunks", {delta, json{{"delayMs", 200}}, delta}}}}));
  // The setting belongs to the process, not to the app. It is put back before the first ASSERT, so
  // an early return cannot leave the short time to later tests.
  pellaro::set_answer_idle_timeout(std::chrono::milliseconds(600));
  TestApp t(pellaro::testing::headless_hooks());
  auto stalled = t.call("chat_stream_response", call_args(), "main", std::chrono::seconds(10));
  auto slow = t.call("chat_stream_response", call_args(), "main", std::chrono::seconds(10));
  pellaro::set_answer_idle_timeout(std::chrono::seconds(60));
  ASSERT_TRUE(stalled.answered);
  EXPECT_FALSE(stalled.ok);
  EXPECT_EQ(stalled.value, "Failed to read chat stream: no data from the backend for 600 ms");
  // One delta of the stalled answer gives two events, two deltas of the slow one give four.
  EXPECT_EQ(stream_events(t).size(), 2u + 4u);
  // The slow answer pauses for 200 ms, below the limit of 600 ms, so data that arrives must keep
  // the stream alive.
  EXPECT_TRUE(slow.ok) << slow.value << ": a pause shorter than the idle time is no stall";
  EXPECT_EQ(slow.value, "partpart");
  EXPECT_TRUE(connections_close(*backend_, std::chrono::seconds(1)));
}

// Answers that stall together time out together: each connection's expiry fires on
// whichever runtime thread is free while other reads complete (the sanitizer build
// checks that nothing on one connection runs on two threads at once).
TEST_F(ChatStreamCommand, StalledAnswersAtOnceEachEndAfterTheIdleTime) {
  const std::string delta = line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "part"}});
  constexpr int kAnswers = 8;
  json steps = json::array();
  // The steps are identical because the calls run side by side and may reach the backend in a
  // different order.
  for (int i = 0; i < kAnswers; ++i) steps.push_back({{"chunks", {delta}}, {"end", "stall"}});
  backend_->script("chat-stream", steps);
  pellaro::set_answer_idle_timeout(std::chrono::milliseconds(150));
  TestApp t(pellaro::testing::headless_hooks());
  static int run = 0;
  const std::string prefix = "stalled" + std::to_string(run++) + "-";
  std::vector<Pending> answers;
  for (int i = 0; i < kAnswers; ++i)
    answers.push_back(dispatch(t, "chat_stream_response", call_args({{"requestId", prefix + std::to_string(i)}})));
  bool all_answered = true;
  // The wait stands to the left of &&, so each answer is waited for even after one has failed; the
  // other way round the rest would be skipped.
  for (auto& answer : answers) all_answered = answer.wait(std::chrono::seconds(10)) && all_answered;
  pellaro::set_answer_idle_timeout(std::chrono::seconds(60));
  ASSERT_TRUE(all_answered);
  for (auto& answer : answers) {
    EXPECT_FALSE(answer.reply->first);
    // The message names the time that was set, here 150 ms.
    EXPECT_EQ(answer.reply->second, "Failed to read chat stream: no data from the backend for 150 ms");
  }
  EXPECT_TRUE(connections_close(*backend_, std::chrono::seconds(1)));
}

// Only the windows that ask questions may end an answer.
TEST_F(ChatStreamCommand, OnlyTheBarAndTheDashboardMayCancel) {
  // No answer has the id "x", and the two permitted windows succeed all the same, so the refusal
  // below depends on the window alone.
  TestApp t(pellaro::testing::headless_hooks());
  for (const char* window : {"main", "dashboard"})
    EXPECT_TRUE(t.call("chat_stream_cancel", {{"requestId", "x"}}, window).ok) << window;
  auto refused = t.call("chat_stream_cancel", {{"requestId", "x"}}, "capture-overlay-0");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "chat_stream_cancel not allowed for window `capture-overlay-0`");
}

TEST_F(ChatStreamCommand, ArgumentErrorsSendNothing) {
  TestApp t(pellaro::testing::headless_hooks());
  json no_token = call_args();
  // call_args can replace or add keys but not remove one, so the key is erased afterwards.
  no_token.erase("accessToken");
  auto r = t.call("chat_stream_response", no_token);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value,
            "invalid args `accessToken` for command `chat_stream_response`: command chat_stream_response "
            "missing required key accessToken");
  // history is passed as JSON text. A real array has the wrong type, even an empty one, and is
  // refused by name.
  r = t.call("chat_stream_response", call_args({{"history", json::array()}}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `history` for command `chat_stream_response`", 0), 0u);
  EXPECT_TRUE(backend_->log_of("chat-stream").empty());
  // Not even the POST line is printed: the arguments are checked before the command starts its
  // work.
  EXPECT_TRUE(chat_lines(t).empty());
}

TEST_F(ChatStreamCommand, UnscriptedFakeAnswersWithoutComplete) {
  // An answer without answer_done: success, no chat_stream_complete; the canned one has it.
  backend_->script("chat-stream",
                   json::array({{{"body", line({{"type", "answer_delta"}, {"sessionId", "s"}, {"text", "x"}})}}}));
  TestApp t(pellaro::testing::headless_hooks());
  auto r = t.call("chat_stream_response", call_args());
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, "x");
  // The delta and its chunk; without answer_done there is no completing event, though the call
  // succeeds.
  EXPECT_EQ(stream_events(t).size(), 2u);
  // The script held one answer, which is used up, so the fake now sends its built-in one.
  auto canned = t.call("chat_stream_response", call_args());
  ASSERT_TRUE(canned.ok) << canned.value;
  EXPECT_FALSE(canned.value.get<std::string>().empty());
  // Both calls went to this window, so a count of one means that the first left no such event.
  EXPECT_EQ(t.window("main")->events("chat_stream_complete").size(), 1u);
}

// HTTPS: a server with a certificate from our own CA is refused until that CA is added;
// the host name must match the certificate.
TEST(ChatStreamTls, VerifiesThePeer) {
  if (!pellaro::testing::openssl_available()) GTEST_SKIP() << "openssl not installed";
  // Declared before the server, so it is destroyed after the process that runs in its directory.
  pellaro::testing::TempHome dir_holder;
  auto dir = dir_holder.path() / "tls";
  ASSERT_TRUE(pellaro::testing::make_test_certificates(dir));
  const std::string d = dir.string();

  // A one-file HTTPS server on loopback that answers two NDJSON lines, then exits by itself.
  std::ofstream(dir / "server.js") << R"JS(
const fs = require("fs"), https = require("https");
const server = https.createServer({ key: fs.readFileSync("server.key"), cert: fs.readFileSync("server.pem") }, (req, res) => {
  res.writeHead(200, { "content-type": "application/x-ndjson" });
  res.write(JSON.stringify({ type: "answer_delta", sessionId: "t", text: "secure" }) + "\n");
  setTimeout(() => res.end(JSON.stringify({ type: "answer_done", sessionId: "t" }) + "\n"), 10);
});
server.listen(0, "127.0.0.1", () => console.log("tls listening on " + server.address().port));
setTimeout(() => process.exit(0), 60000).unref();
)JS";
  // exec replaces the shell with node, so the child process is the server itself and no shell
  // stands between them. The server listens on port 0 and prints the port it was given after the
  // text searched for here.
  pellaro::testing::ChildServer server({"/bin/sh", "-c", "cd '" + d + "' && exec node server.js"}, "tls listening on ",
                                       std::chrono::seconds(20));
  const std::string port = std::to_string(server.port());

  // The cause of a refusal goes only to the debug log; check it is the certificate.
  std::vector<std::string> debug;
  std::mutex debug_mutex;
  shell::log::set_sink([&](shell::log::Level, const std::string& m) {
    std::lock_guard lock(debug_mutex);
    debug.push_back(m);
  });
  struct SinkReset {
    ~SinkReset() { shell::log::set_sink(nullptr); }
  } sink_reset;
  // Looks at the last message and then empties the list, so a later check cannot be satisfied by
  // an earlier refusal.
  auto refused_by_verification = [&] {
    std::lock_guard lock(debug_mutex);
    bool found = !debug.empty() && debug.back().find("certificate verify failed") != std::string::npos;
    debug.clear();
    return found;
  };
  // This test has no fixture, so the variable is set and cleared around each call, and every call
  // gets an app of its own.
  auto ask = [&](const std::string& base) {
    ::setenv("VITE_API_BASE_URL", base.c_str(), 1);
    TestApp t(pellaro::testing::headless_hooks());
    auto r = t.call("chat_stream_response", call_args(), "main", std::chrono::seconds(20));
    ::unsetenv("VITE_API_BASE_URL");
    return r;
  };
  auto refused = ask("https://localhost:" + port);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, kUnreachable);
  EXPECT_TRUE(refused_by_verification());

  // Stays in scope to the end of the test, so the CA is trusted for both calls that follow.
  pellaro::testing::TrustedCaFile trusted(dir / "ca.pem");
  auto accepted = ask("https://localhost:" + port);
  EXPECT_TRUE(accepted.ok) << accepted.value;
  EXPECT_EQ(accepted.value, "secure");
  // Right CA, same server, but the certificate names only "localhost".
  auto wrong_name = ask("https://127.0.0.1:" + port);
  // The CA is trusted by now, so the name is what fails; OpenSSL reports that as a failed
  // verification too, which is why the same check fits.
  EXPECT_FALSE(wrong_name.ok);
  EXPECT_EQ(wrong_name.value, kUnreachable);
  EXPECT_TRUE(refused_by_verification());
}
