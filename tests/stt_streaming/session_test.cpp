#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include "tests/stt_streaming/stt_fixture.h"

namespace pellaro::testing {
namespace {

using shell::json;
using namespace std::chrono_literals;

using SttSession = SttTest;

json payload(const shell::Delivery& d) { return d.value; }

// Shuts this process's one connection to the backend on `port` for writing, as a failing
// network would: sends fail from then on, while reads go on.
void shut_connection_for_writing(std::uint16_t port) {
  int shut = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) != port) continue;
    ASSERT_EQ(::shutdown(fd, SHUT_WR), 0);
    ++shut;
  }
  ASSERT_EQ(shut, 1);
}

TEST_F(SttSession, NormalRoadKeepsWireOrderAndForwardsBackendPayloads) {
  script({{"readyDelayMs", 200}, {"partialEvery", 2}, {"finalText", "what is raft"}});
  auto session = open();
  // Before audio_stream_ready: buffered, then sent ahead of the next frame.
  for (std::size_t n : {2, 4, 6}) ASSERT_TRUE(session->try_send_frame(pcm(n)));
  ASSERT_TRUE(wait_events("audio_stream_ready"));
  for (std::size_t n : {8, 10}) ASSERT_TRUE(session->try_send_frame(pcm(n)));
  run(session->end());
  ASSERT_TRUE(wait_events("stream_closed"));
  settle();

  std::vector<std::size_t> sizes;
  for (const auto& e : wire())
    if (e.value("type", "") == "frame") sizes.push_back(e["frameBytes"]);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 4, 6, 8, 10}));
  EXPECT_EQ(wire_types(),
            (std::vector<std::string>{"start", "frame", "frame", "frame", "frame", "frame", "end", "close"}));
  EXPECT_EQ(wire()[0]["raw"], R"({"type":"start","sessionId":"s-1","captureMode":"ptt"})");
  EXPECT_EQ(wire()[6]["raw"], R"({"type":"end","sessionId":"s-1"})");
  EXPECT_EQ(fake_->log_of("stt-stream")[0]["headers"]["authorization"], "Bearer tok");

  auto debug = events("stream_debug");
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(payload(debug[0]),
            (json{{"level", "info"}, {"message", "Attempting STT stream connection to " + ws_url()}}));
  EXPECT_EQ(payload(debug[1]), (json{{"level", "info"}, {"message", "Connected to STT stream at " + ws_url()}}));

  // Every backend message arrives under its own type with its object unchanged.
  auto backend = sent();
  std::map<std::string, std::vector<json>> by_type;
  for (const auto& m : backend) by_type[m["type"]].push_back(m);
  for (const char* type : {"stream_started", "audio_stream_ready", "stt_partial", "stt_final", "stream_closed"}) {
    auto got = events(type);
    ASSERT_EQ(got.size(), by_type[type].size()) << type;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(payload(got[i]), by_type[type][i]) << type;
  }
  EXPECT_EQ(by_type["stt_partial"].size(), 2u);
  EXPECT_EQ(payload(events("stt_final")[0])["text"], "what is raft");
  EXPECT_TRUE(events("stream_error").empty());
  EXPECT_TRUE(stderr_has("[STT WS] connecting sessionId=s-1 captureMode=ptt url=" + ws_url()));
  EXPECT_TRUE(stderr_has("[STT WS] connected sessionId=s-1 captureMode=ptt"));
}

// Frames queued faster than the writer sends them go out as runs, each frame written from
// the last one's completion: the wire order holds, a command behind a run still goes out,
// and a frame that cannot be encoded ends the run and the session there.
TEST_F(SttSession, QueuedFramesKeepTheirOrderUpToTheFirstFailure) {
  struct Case {
    const char* name;
    int bad_at;  // index of a frame that is not UTF-8 text, -1: none
    std::vector<std::string> error_codes;
    std::string last_type;  // after the frames
  };
  constexpr int kFrames = 300;  // sent flat out: most are queued behind a write
  const Case cases[] = {
      {"backlog then end", -1, {}, "end"},
      {"bad frame inside the backlog", 150, {"frame_encode_error"}, "frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    app_ = std::make_unique<TestApp>();
    fake_->reset();
    script({});
    auto session = open();
    ASSERT_TRUE(wait_events("audio_stream_ready"));
    for (int i = 0; i < kFrames; ++i)
      ASSERT_TRUE(session->try_send_frame(i == c.bad_at ? AudioFrame{std::string("\xff")} : pcm(2 * i + 2)));
    run(session->end());
    ASSERT_TRUE(wait_events(c.error_codes.empty() ? "stream_closed" : "stream_error"));
    settle(300ms);

    std::vector<std::size_t> sizes, expected;
    for (int i = 0; i < (c.bad_at < 0 ? kFrames : c.bad_at); ++i) expected.push_back(2 * i + 2);
    std::string last;
    for (const auto& e : wire()) {
      if (e.value("type", "") == "frame") sizes.push_back(e["frameBytes"]);
      if (e.value("kind", "") == "text") last = e.value("type", "");
    }
    EXPECT_EQ(sizes, expected);
    EXPECT_EQ(last, c.last_type);
    std::vector<std::string> codes;
    for (const auto& e : events("stream_error")) codes.push_back(e.value["code"]);
    EXPECT_EQ(codes, c.error_codes);
  }
}

TEST_F(SttSession, BufferedFramesAtEndFlushOnlyWhenReadyArrivesInTime) {
  struct Case {
    json step;
    std::chrono::milliseconds audio_ready;  // how long the end waits for it
    std::vector<std::string> wire;
  };
  // "In time" has a wait far beyond the backend's delay: on a loaded machine the fake's 100 ms
  // took longer than the usual 300 ms wait.
  const Case cases[] = {
      {{{"readyDelayMs", 100}}, 5s, {"start", "frame", "frame", "end"}},
      {{{"ready", false}}, 300ms, {"start", "end"}},
  };
  for (const auto& c : cases) {
    fake_->reset();
    script(c.step);
    SessionTimeouts timeouts = fast_timeouts();
    timeouts.start_acknowledged = 5s;  // the fake acknowledges at once; only a busy machine is slow
    timeouts.audio_ready = c.audio_ready;
    auto session = open("tok", "s-1", timeouts);
    session->try_send_frame(pcm(2));
    session->try_send_frame(AudioFrame{std::string("AAA=")});
    run(session->end());
    ASSERT_TRUE(wait_wire([&] { return wire_types().size() >= c.wire.size(); })) << c.step.dump();
    settle(100ms);
    auto types = wire_types();
    types.erase(std::remove(types.begin(), types.end(), "close"), types.end());
    EXPECT_EQ(types, c.wire) << c.step.dump();
  }
}

TEST_F(SttSession, FailureTable) {
  struct Case {
    const char* name;
    json step;
    std::function<void(SttStreamSession&)> drive;  // then the handle is dropped
    std::vector<std::string> error_codes;          // in order
    std::vector<std::string> close_reasons;
    std::vector<std::string> wire;  // received by the backend, "close" excluded
  };
  auto frames_then_end = [this](SttStreamSession& s) {
    ASSERT_TRUE(wait_events("audio_stream_ready"));
    s.try_send_frame(pcm(4));
    run(s.end());
  };
  const Case cases[] = {
      {"no start acknowledgement",
       {{"started", false}},
       [this](SttStreamSession& s) { run(s.end()); },
       {"start_not_acknowledged"},
       {},  // the writer's error ended the session: the backend's close adds nothing
       {"start"}},
      {"silence after end",
       {{"onEnd", "silence"}},
       frames_then_end,
       {"stream_close_timeout"},
       {},
       {"start", "frame", "end"}},
      {"tcp drop",
       {{"dropAfterFrames", 1}},
       [this](SttStreamSession& s) {
         ASSERT_TRUE(wait_events("audio_stream_ready"));
         s.try_send_frame(pcm(4));
         ASSERT_TRUE(wait_events("stream_error"));
       },
       {"ws_read_error"},
       {},
       {"start", "frame"}},
      {"backend stream_error then close",
       {{"onEnd", "error"}},
       frames_then_end,
       {"transcriber_failed"},
       {},
       {"start", "frame", "end"}},
      {"cancel after start",
       {},
       [this](SttStreamSession& s) {
         ASSERT_TRUE(wait_events("stream_started"));
         run(s.cancel());
       },
       {},
       {"cancelled"},
       {"start", "cancel"}},
      {"cancel before the start is acknowledged",
       {{"started", false}},
       [this](SttStreamSession& s) { run(s.cancel()); },
       {"stream_close_timeout"},  // no cancel message went out, so nothing closes the stream
       {},
       {"start"}},
      {"handle dropped without end",
       {{"ready", false}},
       [](SttStreamSession& s) { s.try_send_frame(pcm(2)); },
       {},
       {"ws_closed"},
       {"start"}},
      {"frames after end",
       {},
       [this](SttStreamSession& s) {
         ASSERT_TRUE(wait_events("audio_stream_ready"));
         s.try_send_frame(pcm(4));
         run(s.end());
         // The handle is spent: later frames are refused at once, without waiting for room.
         EXPECT_FALSE(s.try_send_frame(pcm(6)));
         bool queued = true;
         run([&]() -> boost::asio::awaitable<void> { queued = co_await s.send_frame(pcm(8)); }());
         EXPECT_FALSE(queued);
       },
       {},
       {"completed"},
       {"start", "frame", "end"}},
      // The connection stops taking data while the backend stalls (takes no notice, says
      // nothing): the writer's send fails, and only the grace period's close frees the reader.
      {"writer send failure",
       {{"stallAfterReadyMs", 2000}},
       [this](SttStreamSession& s) {
         ASSERT_TRUE(wait_events("audio_stream_ready"));
         shut_connection_for_writing(fake_->port());
         s.try_send_frame(pcm(4));
       },
       {"ws_send_error"},
       {},
       {"start"}},
      // The same failure on the one socket write that carries a run: the frames buffered
      // before ready go out held together with the live frame behind them, and the failed
      // write fails the run rather than counting the held frames as sent.
      {"writer send failure under a run",
       {{"readyDelayMs", 200}, {"stallAfterReadyMs", 2000}},
       [this](SttStreamSession& s) {
         for (int i = 0; i < 20; ++i) s.try_send_frame(pcm(64));
         ASSERT_TRUE(wait_events("audio_stream_ready"));
         shut_connection_for_writing(fake_->port());
         s.try_send_frame(pcm(4));
       },
       {"ws_send_error"},
       {},
       {"start"}},
      // A writer that cannot encode a frame ends; the backend stays silent, so only the
      // grace period's close frees the reader and the connection (checked below).
      {"failed-writer grace",
       {},
       [this](SttStreamSession& s) {
         ASSERT_TRUE(wait_events("audio_stream_ready"));
         s.try_send_frame(AudioFrame{std::string("\xff")});  // not UTF-8: cannot be put in JSON
       },
       {"frame_encode_error"},
       {},
       {"start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();  // one stderr tap at a time
    app_ = std::make_unique<TestApp>();
    fake_->reset();
    script(c.step);
    {
      auto session = open();
      c.drive(*session);
    }
    ASSERT_TRUE(wait_events(c.error_codes.empty() ? "stream_closed" : "stream_error"));
    settle(700ms);  // any extra terminal event would show up here
    std::vector<std::string> codes;
    for (const auto& e : events("stream_error")) codes.push_back(e.value["code"]);
    EXPECT_EQ(codes, c.error_codes);
    std::vector<std::string> reasons;
    for (const auto& e : events("stream_closed")) reasons.push_back(e.value.value("reason", ""));
    EXPECT_EQ(reasons, c.close_reasons);
    for (const auto& e : events("stream_error"))
      if (e.value["code"] != "transcriber_failed") {
        EXPECT_EQ(e.value["sessionId"], "s-1");
      }
    // However it failed, the session lets go of its connection: the backend sees it close.
    EXPECT_TRUE(wait_wire([&] {
      auto types = wire_types();
      return !types.empty() && types.back() == "close";
    })) << "the connection is still open";
    auto types = wire_types();
    types.erase(std::remove(types.begin(), types.end(), "close"), types.end());
    EXPECT_EQ(types, c.wire);
  }
}

// A connection dropped while frames keep coming: the reader's read error and the writer's
// send failure both see it, and the session still reports one terminal event.
TEST_F(SttSession, ADroppedConnectionUnderLoadReportsOneTerminalError) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    app_.reset();
    app_ = std::make_unique<TestApp>();
    fake_->reset();
    script({{"dropAfterFrames", 3}});
    auto session = open();
    ASSERT_TRUE(wait_events("audio_stream_ready"));
    for (int i = 0; i < 200; ++i) {
      session->try_send_frame(pcm(64));
      if (i % 20 == 0) std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(wait_events("stream_error"));
    run(session->end());
    settle(500ms);
    auto errors = events("stream_error");
    ASSERT_EQ(errors.size(), 1u);
    std::string code = errors[0].value["code"];
    EXPECT_TRUE(code == "ws_read_error" || code == "ws_send_error") << code;
    EXPECT_TRUE(events("stream_closed").empty());
  }
}

TEST_F(SttSession, TlsRefusalFailsTheOpening) {
  // The fake speaks plain HTTP: the TLS handshake of a wss:// address cannot succeed.
  ::setenv("VITE_API_BASE_URL", ("https://127.0.0.1:" + std::to_string(fake_->port())).c_str(), 1);
  std::string error;
  try {
    open();
  } catch (const shell::Error& e) {
    error = e.what();
  }
  const std::string prefix =
      "Failed to connect to STT stream at wss://127.0.0.1:" + std::to_string(fake_->port()) + "/stt/stream: ";
  EXPECT_TRUE(error.starts_with(prefix)) << error;
  EXPECT_GT(error.size(), prefix.size());
  EXPECT_EQ(connections(), 0u);  // no WebSocket upgrade reached the backend
  settle(50ms);
  ASSERT_EQ(events("stream_debug").size(), 2u);
  EXPECT_EQ(events("stream_debug")[1].value["level"], "error");
}

TEST_F(SttSession, OverflowBeforeReadyCancelsOnTheWire) {
  script({{"ready", false}});
  auto session = open();
  for (int i = 0; i < 1025; ++i)
    while (!session->try_send_frame(pcm(2))) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(wait_events("stream_error"));
  EXPECT_EQ(events("stream_error")[0].value, (json{{"code", "buffer_overflow"},
                                                   {"message", "Audio buffer exceeded before stream was ready"},
                                                   {"sessionId", "s-1"}}));
  ASSERT_TRUE(wait_wire([&] { return wire_types().size() >= 3; }));
  EXPECT_EQ(wire_types(), (std::vector<std::string>{"start", "cancel", "close"}));
  EXPECT_EQ(logged(shell::log::Level::error), std::vector<std::string>{"STT stream pre-ready buffer overflow"});
  // The writer has ended: frames are dropped and end() returns at once.
  ASSERT_TRUE(wait_wire([&] { return !session->try_send_frame(pcm(2)); }));
  run(session->end());
}

// Only the service's own message types reach the pages. Any other name is one the backend
// has no business raising: the shell's own events (a shortcut's screenshot, a capture's
// selection) would otherwise be pressed from outside.
TEST_F(SttSession, OnlyTheServicesOwnTypesAreForwardedAndOnlyToPages) {
  const std::vector<std::string> shell_names = {
      "trigger-screenshot",
      "toggle-system-audio",
      "start-audio-recording",
      "focus-text-input",
      "custom-shortcut-triggered",
      "capture-closed",
      "captured-selection",
      "handle-app-icon-on-hide",
      "handle-app-icon-on-show",
      "cancel-continuous",
      "answer_delta",
      "chat_stream_chunk",
      "stream_debug",
      "question_classified",
      "stt_partial ",
      "STT_PARTIAL",
  };
  auto messages = json::array();
  for (const auto& name : shell_names) messages.push_back({{"json", {{"type", name}, {"sessionId", "s-1"}}}});
  messages.push_back({{"json", {{"type", "trigger-screenshot"}}}});  // a repeat is not logged again
  messages.push_back({{"json", {{"type", "stt_partial"}, {"sessionId", "s-1"}, {"text", "hi"}}}});
  for (json odd : {json{{"text", "not json"}}, json{{"binary", {1, 2, 3}}}, json{{"json", {{"noType", 1}}}},
                   json{{"json", {{"type", 5}}}}})
    messages.push_back(odd);
  script({{"afterStart", messages}});
  int native_calls = 0;
  for (const char* name : {"trigger-screenshot", "stt_partial", "stream_started"})
    app_->app().listen(name, [&](const json&) { ++native_calls; });
  auto session = open();
  ASSERT_TRUE(wait_events("audio_stream_ready"));
  ASSERT_TRUE(wait_events("stt_partial"));
  run(session->end());
  ASSERT_TRUE(wait_events("stream_closed"));  // the session went on normally
  settle(100ms);

  for (const auto& name : shell_names)  // the shell's own "stream_debug" has no "type"
    for (const auto& delivery : events(name))
      EXPECT_FALSE(delivery.value.contains("type")) << name << " reached the pages";
  ASSERT_EQ(events("stt_partial").size(), 1u);
  EXPECT_EQ(events("stt_partial")[0].value, (json{{"type", "stt_partial"}, {"sessionId", "s-1"}, {"text", "hi"}}));
  EXPECT_EQ(native_calls, 0);  // backend types never reach native listeners
  auto warnings = logged(shell::log::Level::warn);
  auto has = [&](const std::string& prefix) {
    return std::count_if(warnings.begin(), warnings.end(), [&](const auto& w) { return w.starts_with(prefix); });
  };
  for (const auto& name : shell_names) EXPECT_EQ(has("Unknown backend STT event type: " + name), 1) << name;
  EXPECT_EQ(has("Failed to parse backend STT event: "), 1);
  EXPECT_EQ(has("Backend STT event missing 'type' field"), 2);
}

// A message nested deeper than the limit is refused like one that is not JSON; the
// session goes on.
TEST_F(SttSession, DeeplyNestedMessagesAreNotForwarded) {
  const std::string nested = std::string(100, '[') + std::string(100, ']');
  script({{"afterStart", json::array({
                             {{"text", R"({"type":"stt_partial","sessionId":"s-1","text":"deep","x":)" + nested + "}"}},
                             {{"json", {{"type", "stt_partial"}, {"sessionId", "s-1"}, {"text", "flat"}}}},
                         })}});
  auto session = open();
  ASSERT_TRUE(wait_events("audio_stream_ready"));
  run(session->end());
  ASSERT_TRUE(wait_events("stream_closed"));
  auto partials = events("stt_partial");
  ASSERT_EQ(partials.size(), 1u);
  EXPECT_EQ(partials[0].value["text"], "flat");
  auto warnings = logged(shell::log::Level::warn);
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                          [](const auto& w) { return w.starts_with("Failed to parse backend STT event: "); }),
            1);
}

TEST_F(SttSession, OpeningFailures) {
  struct Case {
    const char* name;
    json step;
    std::string token;
    const char* base;  // null: the fake
    std::string error;
    std::string line;         // empty: no "[STT WS] connect ..." failure line
    std::size_t connections;  // reaching the backend
  };
  const std::string url = ws_url();
  const Case cases[] = {
      {"401",
       {{"handshake", "reject"}, {"status", 401}},
       "tok",
       nullptr,
       "Failed to connect to STT stream at " + url + ": HTTP error: 401 Unauthorized",
       "[STT WS] connect failed sessionId=s-1 captureMode=ptt error=HTTP error: 401 Unauthorized",
       1},
      {"500",
       {{"handshake", "reject"}, {"status", 500}},
       "tok",
       nullptr,
       "Failed to connect to STT stream at " + url + ": HTTP error: 500 Internal Server Error",
       "[STT WS] connect failed sessionId=s-1 captureMode=ptt error=HTTP error: 500 Internal Server Error",
       1},
      {"hang before handshake",
       {{"handshake", "hang"}},
       "tok",
       nullptr,
       "Timed out connecting to STT stream at " + url + " after 1500ms",
       "[STT WS] connect timeout sessionId=s-1 captureMode=ptt timeoutMs=1500",
       1},
      {"token with CRLF",
       {},
       "secret\r\nX-Injected: 1",
       nullptr,
       "Invalid auth header: header value contains a control character",
       "",
       0},  // the bad token never reaches the backend
      {"unusable address",
       {},
       "tok",
       "HTTP://127.0.0.1:1",
       "Failed to build WS request: URL scheme not supported",
       "",
       0},
      // The token would travel in clear text off the machine: refused before any lookup.
      {"unencrypted address of another host",
       {},
       "tok",
       "http://192.0.2.1/api",
       "Failed to build WS request: an unencrypted address is allowed only for this machine (loopback); "
       "192.0.2.1 needs TLS",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();  // one stderr tap at a time
    app_ = std::make_unique<TestApp>();
    fake_->reset();
    if (!c.step.empty()) script(c.step);
    if (c.base) ::setenv("VITE_API_BASE_URL", c.base, 1);
    std::string error;
    try {
      open(c.token);
    } catch (const shell::Error& e) {
      error = e.what();
    }
    ::setenv("VITE_API_BASE_URL", fake_->base_url().c_str(), 1);
    EXPECT_EQ(error, c.error);
    settle(50ms);
    auto debug = events("stream_debug");
    if (c.line.empty()) {
      ASSERT_EQ(debug.size(), 1u);  // only the attempt
    } else {
      EXPECT_TRUE(stderr_has(c.line));
      ASSERT_EQ(debug.size(), 2u);
      EXPECT_EQ(debug[1].value, (json{{"level", "error"}, {"message", c.error}}));
    }
    for (const auto& l : app_->stderr_lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
    EXPECT_EQ(connections(), c.connections);
  }
}

TEST_F(SttSession, RealConnectTimeoutIsEightSeconds) {
  script({{"handshake", "hang"}});
  SessionTimeouts real;
  auto started = std::chrono::steady_clock::now();
  try {
    open("tok", "s-1", real);
    FAIL() << "connected";
  } catch (const shell::Error& e) {
    EXPECT_EQ(std::string(e.what()), "Timed out connecting to STT stream at " + ws_url() + " after 8000ms");
  }
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 7s);
  EXPECT_LT(took, 20s);
}

}  // namespace
}  // namespace pellaro::testing
