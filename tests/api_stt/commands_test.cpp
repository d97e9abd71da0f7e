/*
 * Drives the speech streaming commands through the application against a scripted fake server, and
 * checks each step from three sides: the reply, the line on stderr and the messages the server
 * received. Commands go in through app_, events are awaited with wait_events, and wire_types lists
 * what went over a connection, with the start message at index 0. A session can be used once its
 * start has connected; an end, a cancel or a failed start leaves none. Work continues after a
 * reply, so the tests wait for an event or a message before checking what follows from it.
 */
#include <gtest/gtest.h>

#include "api/stt/state.h"
#include "tests/stt_streaming/stt_fixture.h"

namespace pellaro::testing {
namespace {

using shell::json;
using namespace std::chrono_literals;

class AskModeStt : public SttTest {
 protected:
  void SetUp() override {
    SttTest::SetUp();
    // The base SetUp has to run first, because this line already needs app_.
    app_->app().state<SttStreamingState>().timeouts = fast_timeouts();
  }
  json start_args(const std::string& id, const std::string& token = "tok") {
    return {{"accessToken", token}, {"sessionId", id}, {"captureMode", "vad"}};
  }
};

// Without a session each command still succeeds with null and leaves one line in the log, so a
// page that sends late frames sees no error.
TEST_F(AskModeStt, CallsWithoutASessionOnlyWriteTheirLine) {
  struct Case {
    const char* command;
    json args;
    const char* line;
  };
  const Case cases[] = {
      {"stt_stream_send_frame",
       {{"pcmBase64", "AAAA"}},
       "[Ask PTT] stt_stream_send_frame dropped because no session is active"},
      {"stt_stream_end", json::object(), "[Ask PTT] stt_stream_end ignored because no session is active"},
      {"stt_stream_cancel", json::object(), "[Ask PTT] stt_stream_cancel ignored because no session is active"},
  };
  for (const auto& c : cases) {
    auto reply = app_->call(c.command, c.args);
    ASSERT_TRUE(reply.answered) << c.command;
    EXPECT_TRUE(reply.ok) << c.command;
    EXPECT_TRUE(reply.value.is_null());
    EXPECT_TRUE(stderr_has(c.line)) << c.line;
  }
  // A number in place of the text fails even with no session open, so the arguments matter before
  // the session does.
  auto bad = app_->call("stt_stream_send_frame", {{"pcmBase64", 5}});
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(connections(), 0u);
}

TEST_F(AskModeStt, StartFramesEndThenSecondEndIsIgnored) {
  auto reply = app_->call("stt_stream_start", start_args("a-1"));
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_start requested sessionId=a-1 captureMode=vad"));
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_start connected sessionId=a-1 captureMode=vad"));
  ASSERT_TRUE(wait_events("audio_stream_ready"));
  for (const char* frame : {"AAAA", "AAAAAA=="})
    EXPECT_TRUE(app_->call("stt_stream_send_frame", {{"pcmBase64", frame}}).ok);
  EXPECT_TRUE(app_->call("stt_stream_end").ok);
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_end requested"));
  // The second end comes before the test has waited for stt_final: the first end already gives up
  // the session, while its final result is still to come.
  EXPECT_TRUE(app_->call("stt_stream_end").ok);
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_end ignored because no session is active"));
  ASSERT_TRUE(wait_events("stt_final"));
  // Four messages are expected: the start, two frames and the end. Waiting for all of them keeps
  // the index 3 below in range.
  ASSERT_TRUE(wait_wire([&] { return wire_types().size() >= 4; }));
  std::vector<std::size_t> sizes;
  for (const auto& e : wire())
    if (e.value("type", "") == "frame") sizes.push_back(e["frameBytes"]);
  // Four base64 characters hold 3 bytes; eight with two padding signs hold 4.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 4}));  // base64 text passed through as sent
  EXPECT_EQ(wire_types()[3], "end");
}

TEST_F(AskModeStt, StartWhileOpenCancelsTheOldSessionAndFailedStartLeavesNone) {
  ASSERT_TRUE(app_->call("stt_stream_start", start_args("old")).ok);
  ASSERT_TRUE(wait_events("stream_started"));
  ASSERT_TRUE(app_->call("stt_stream_start", start_args("new")).ok);
  EXPECT_TRUE(stderr_has("[Ask PTT] cancelling existing STT session before start"));
  // Connection 0 is the old session's. Its list must read start, then cancel, while the new start
  // opens a second connection.
  ASSERT_TRUE(wait_wire([&] { return wire_types(0).size() >= 2; }));
  EXPECT_EQ(wire_types(0)[1], "cancel");
  EXPECT_EQ(connections(), 2u);

  // A failed start leaves the slot empty although a session was open before.
  fake_->script("stt-stream", json::array({{{"handshake", "reject"}, {"status", 401}}}));
  auto failed = app_->call("stt_stream_start", start_args("third"));
  ASSERT_TRUE(failed.answered);
  EXPECT_FALSE(failed.ok);
  const std::string error = "Failed to connect to STT stream at " + ws_url() + ": HTTP error: 401 Unauthorized";
  EXPECT_EQ(failed.value, error);
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_start failed sessionId=third captureMode=vad error=" + error));
  // A dropped frame shows that the slot is empty: "new" was given up before "third" tried to
  // connect, and the failure did not bring it back.
  app_->call("stt_stream_send_frame", {{"pcmBase64", "AAAA"}});
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_send_frame dropped because no session is active"));
}

TEST_F(AskModeStt, EndDuringAConnectingStartIsIgnoredAndTheSessionStays) {
  // The handshake takes 600 ms and the test looks after 150 ms, so the end below arrives while the
  // start is still connecting.
  fake_->script("stt-stream", json::array({{{"handshakeDelayMs", 600}}}));
  // The flags are shared with the callback by value, so they outlive this function if an assertion
  // returns early while the start is pending.
  auto start_done = std::make_shared<std::atomic<bool>>(false);
  auto start_ok = std::make_shared<std::atomic<bool>>(false);
  app_->app().dispatch("stt_stream_start", start_args("slow"), "main", [=](bool ok, const json&) {
    *start_ok = ok;
    *start_done = true;
  });
  settle(150ms);
  EXPECT_TRUE(app_->call("stt_stream_end").ok);
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_end ignored because no session is active"));
  ASSERT_TRUE(shell::MainThread::pump_until([&] { return start_done->load(); }, 5s));
  EXPECT_TRUE(start_ok->load());
  ASSERT_TRUE(wait_events("audio_stream_ready"));
  app_->call("stt_stream_send_frame", {{"pcmBase64", "AAAA"}});
  ASSERT_TRUE(wait_wire([&] { return wire_types().size() >= 2; }));
  // No "end" stands between the two: the early end was not kept and applied once the connection
  // was up.
  EXPECT_EQ(wire_types(), (std::vector<std::string>{"start", "frame"}));  // still open
  EXPECT_TRUE(app_->call("stt_stream_cancel").ok);
  EXPECT_TRUE(stderr_has("[Ask PTT] stt_stream_cancel requested"));
  ASSERT_TRUE(wait_events("stream_closed"));
  EXPECT_EQ(wire_types()[2], "cancel");
}

}  // namespace
}  // namespace pellaro::testing
