// The answer event stream without a network: framing, decoding, line types, events.
#include "api/chat/ndjson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "shell/utf8.h"
#include "tests/support/test_app.h"

using namespace pellaro::chat;
using shell::json;

namespace {

// Events and logs are kept in two lists, each in order of arrival; how the two interleave is not
// recorded.
struct Recorded {
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> logs;
};

/// Feeds `chunks` in order into a reader; returns the first error (if any) and what it did.
struct Run {
  Recorded rec;
  std::optional<std::string> error;
  // The text gathered so far, filled in after an error too.
  std::string answer;
};

// The request id is fixed to "r1", which the expected payloads below repeat. Tests pass small
// limits to reach the bounds with short input.
Run run_reader(const std::vector<std::string>& chunks, std::size_t max_line = kMaxNdjsonLineBytes,
               std::size_t max_answer = kMaxAnswerTextBytes) {
  Run run;
  AnswerStreamReader reader(
      "r1", [&](const std::string& name, const json& payload) { run.rec.events.emplace_back(name, payload); },
      [&](const std::string& line) { run.rec.logs.push_back(line); }, max_line, max_answer);
  for (const auto& chunk : chunks) {
    // Assigns and tests in one go: an empty optional means the chunk was accepted. Chunks after
    // the first error never reach the reader, so a test that needs the reader itself to stop must
    // put the later lines in the same chunk.
    if ((run.error = reader.feed(chunk))) break;
  }
  run.answer = reader.answer_text();
  return run;
}

std::vector<std::string> names(const Run& run) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : run.rec.events) out.push_back(name);
  return out;
}

/// Splits `bytes` at the given offsets.
std::vector<std::string> split(const std::string& bytes, std::vector<std::size_t> at) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Offsets must be ascending and at most bytes.size(); a smaller one after a larger would make a
  // - start wrap and repeat bytes. Equal offsets give an empty chunk, and n offsets give n + 1
  // chunks.
  for (auto a : at) {
    out.push_back(bytes.substr(start, a - start));
    start = a;
  }
  out.push_back(bytes.substr(start));
  return out;
}

const std::string kPrefix = "Skipping malformed NDJSON line: ";

}  // namespace

TEST(NdjsonFraming, LinesAcrossChunks) {
  std::string buffer;
  // No newline yet, so nothing comes out and the bytes wait in the buffer for the next call.
  EXPECT_TRUE(drain_ndjson_events(buffer, "{\"type\":\"answer_do").empty());
  EXPECT_TRUE(drain_ndjson_events(buffer, "ne\",\"sessionId\"").empty());
  // Four line ends arrive here. The first completes the line begun two calls earlier, the next two
  // close blank lines, which are dropped, and the last closes a line of unknown type.
  auto lines = drain_ndjson_events(buffer, ":\"s\"}\r\n\n  \r\n{\"type\":\"x\"}\n{\"partial");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "{\"type\":\"answer_done\",\"sessionId\":\"s\"}");
  ASSERT_TRUE(lines[0].event.has_value());
  EXPECT_TRUE(std::holds_alternative<AnswerDone>(*lines[0].event));
  // A line that yields no event is still returned with its text, which is what lets the reader log
  // it.
  EXPECT_EQ(lines[1].text, "{\"type\":\"x\"}");
  EXPECT_FALSE(lines[1].event.has_value());
  // The unfinished tail must stay for the next call.
  EXPECT_EQ(buffer, "{\"partial");
}

TEST(NdjsonFraming, MultiByteCharactersSplitAnywhereArriveWhole) {
  // 2-, 3- and 4-byte characters; every split point of the body gives the same result.
  const std::string text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!";
  const std::string body = "{\"type\":\"answer_delta\",\"sessionId\":\"s\",\"text\":\"" + text +
                           "\"}\n{\"type\":\"answer_done\",\"sessionId\":\"s\"}\n";
  for (std::size_t a = 1; a < body.size(); ++a) {
    // b equal to a means one cut; otherwise the middle chunk is one or two bytes long and can lie
    // wholly inside a character, so the 4-byte one also arrives in three pieces.
    for (std::size_t b : {a, a + 1, a + 2}) {
      if (b >= body.size()) continue;
      auto run = run_reader(b == a ? split(body, {a}) : split(body, {a, b}));
      ASSERT_FALSE(run.error) << a << "," << b;
      // Each delta gives answer_delta and chat_stream_chunk, each done gives answer_done and
      // chat_stream_complete. Index 2 is answer_done, which carries no text, so it is left out of
      // the checks below.
      ASSERT_EQ(run.rec.events.size(), 4u) << a << "," << b;
      EXPECT_EQ(run.rec.events[0].second["text"], text) << a << "," << b;
      EXPECT_EQ(run.rec.events[1].second["text"], text) << a << "," << b;
      EXPECT_EQ(run.rec.events[3].second["text"], text) << a << "," << b;
      EXPECT_EQ(run.answer, text);
      EXPECT_TRUE(run.rec.logs.empty()) << a << "," << b;
    }
  }
}

TEST(NdjsonLines, TypesDefaultsAndChecks) {
  struct Case {
    const char* line;
    bool ok;
    // Stays empty for refused lines, where it is not compared.
    const char* shape = "";  // what the event looks like, when ok
  };
  auto describe = [](const NdjsonEvent& e) -> std::string {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          // if constexpr is needed because the event types have different members: the branches
          // for other types are not compiled. A type added to the variant needs its own branch.
          if constexpr (std::is_same_v<T, AnswerDelta>)
            return "delta " + v.session_id + " " + v.lane.value_or("<none>") + " " + v.text;
          if constexpr (std::is_same_v<T, AnswerDone>) return "done " + v.session_id;
          if constexpr (std::is_same_v<T, StreamError>) return "stream_error " + v.code + " " + v.message;
          if constexpr (std::is_same_v<T, AnswerError>) return "answer_error " + v.code + " " + v.message;
          if constexpr (std::is_same_v<T, AttachmentDigestStatus>) return "digest " + v.status;
          if constexpr (std::is_same_v<T, AttachmentContext>)
            return "context " + v.digest_markdown + " " + std::to_string(v.image_count);
        },
        e);
  };
  // Two kinds of member are told apart. A missing or wrongly typed lane, code, message or status
  // falls back to a default, so code 5 reads as "unknown"; a missing or wrongly typed sessionId,
  // text, digestMarkdown or imageCount refuses the line. imageCount must be a whole number from 0
  // up to the largest unsigned 64-bit value, which has to come through without rounding.
  const Case cases[] = {
      {R"({"type":"answer_delta","sessionId":"s","lane":"fast","text":"hi","extra":1})", true, "delta s fast hi"},
      {R"({"type":"answer_delta","sessionId":"s","text":"hi"})", true, "delta s <none> hi"},
      {R"({"type":"answer_delta","sessionId":"s","lane":3,"text":"hi"})", true, "delta s <none> hi"},
      {R"({"type":"answer_delta","text":"hi"})", false},
      {R"({"type":"answer_delta","sessionId":"s"})", false},
      {R"({"type":"answer_delta","sessionId":"s","text":7})", false},
      {R"({"type":"answer_done","sessionId":"s"})", true, "done s"},
      {R"({"type":"answer_done"})", false},
      {R"({"type":"stream_error"})", true, "stream_error unknown Unknown stream error"},
      {R"({"type":"stream_error","code":"rate","message":"Slow down"})", true, "stream_error rate Slow down"},
      {R"({"type":"stream_error","code":5,"message":null})", true, "stream_error unknown Unknown stream error"},
      {R"({"type":"answer_error"})", true, "answer_error unknown Cloud retrieval failed."},
      {R"({"type":"attachment_digest_status"})", true, "digest error"},
      {R"({"type":"attachment_digest_status","status":"ready"})", true, "digest ready"},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":2})", true, "context # d 2"},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":0})", true, "context # d 0"},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":18446744073709551615})", true,
       "context # d 18446744073709551615"},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":-1})", false},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":1.5})", false},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":"2"})", false},
      {R"({"type":"attachment_context","imageCount":2})", false},
      {R"({"type":"Answer_Done","sessionId":"s"})", false},
      {R"({"type":"something_else"})", false},
      {R"({"type":1})", false},
      {R"({"sessionId":"s"})", false},
      {R"([{"type":"answer_done","sessionId":"s"}])", false},
      {R"(42)", false},
      {R"("answer_done")", false},
      {R"({"type":"answer_done","sessionId":"s"} trailing)", false},
      {R"({"type":"answer_done",)", false},
      // A repeated member counts as written last; members of nested values are not the event's.
      {R"({"type":"answer_done","sessionId":"a","sessionId":"b"})", true, "done b"},
      {R"({"type":"answer_done","sessionId":"a","sessionId":2})", false},
      {R"({"type":"answer_done","sessionId":{"sessionId":"inner"}})", false},
      {R"({"x":{"type":"answer_done","sessionId":"s"},"type":"answer_delta","sessionId":"t","text":"k"})", true,
       "delta t <none> k"},
      {R"({"type":"answer_done","x":[{"type":"stream_error"}],"sessionId":"s"})", true, "done s"},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":3,"imageCount":null})", false},
      {R"({"type":"attachment_context","digestMarkdown":"# d","imageCount":[2]})", false},
  };
  for (const auto& c : cases) {
    auto event = parse_ndjson_line(c.line);
    // Ends the test at the first line judged wrongly and prints that line.
    ASSERT_EQ(event.has_value(), c.ok) << c.line;
    if (event) {
      EXPECT_EQ(describe(*event), c.shape) << c.line;
    }
  }
}

TEST(AnswerStream, EventsAndPayloadsInLineOrder) {
  // Adjacent literals join, so this is one chunk holding seven lines.
  auto run = run_reader({
      R"({"type":"attachment_digest_status"})"
      "\n"
      R"({"type":"attachment_context","digestMarkdown":"# Slides","imageCount":3})"
      "\n"
      R"({"type":"answer_delta","sessionId":"s1","lane":"fast","text":"Hel"})"
      "\n"
      R"({"type":"answer_delta","sessionId":"s1","text":"lo"})"
      "\n"
      R"({"type":"answer_done","sessionId":"s1"})"
      "\n"
      R"({"type":"answer_delta","sessionId":"s1","lane":"deep","text":"!"})"
      "\n"
      R"({"type":"answer_done","sessionId":"s1"})"
      "\n",
  });
  ASSERT_FALSE(run.error);
  // An answer_done does not reset the text: "Hel", "lo" and, after the first done, "!" add up.
  EXPECT_EQ(run.answer, "Hello!");
  // Twelve events from seven lines: one for each attachment line, two for each delta and done. The
  // payload texts list members in alphabetical order, as dump() writes them. An absent lane
  // becomes null instead of being left out, and each chat_stream_complete holds the whole text so
  // far, first "Hello" and then "Hello!".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"attachment_digest_status", R"({"requestId":"r1","status":"error"})"},
      {"attachment_context", R"({"digestMarkdown":"# Slides","imageCount":3,"requestId":"r1"})"},
      {"answer_delta", R"({"lane":"fast","requestId":"r1","sessionId":"s1","text":"Hel","type":"answer_delta"})"},
      {"chat_stream_chunk", R"({"requestId":"r1","text":"Hel"})"},
      {"answer_delta", R"({"lane":null,"requestId":"r1","sessionId":"s1","text":"lo","type":"answer_delta"})"},
      {"chat_stream_chunk", R"({"requestId":"r1","text":"lo"})"},
      {"answer_done", R"({"requestId":"r1","sessionId":"s1","type":"answer_done"})"},
      {"chat_stream_complete", R"({"requestId":"r1","text":"Hello"})"},
      {"answer_delta", R"({"lane":"deep","requestId":"r1","sessionId":"s1","text":"!","type":"answer_delta"})"},
      {"chat_stream_chunk", R"({"requestId":"r1","text":"!"})"},
      {"answer_done", R"({"requestId":"r1","sessionId":"s1","type":"answer_done"})"},
      {"chat_stream_complete", R"({"requestId":"r1","text":"Hello!"})"},
  };
  // Must stop the test on a mismatch, since the loop indexes run.rec.events by the expected size.
  ASSERT_EQ(run.rec.events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(run.rec.events[i].first, expected[i].first) << i;
    // Comparing the dumped text also catches a changed type, such as 3 turned into "3".
    EXPECT_EQ(run.rec.events[i].second.dump(), expected[i].second) << i;
  }
}

TEST(AnswerStream, ErrorLinesEndTheStream) {
  // Put after every error line in the table: if it were still read, it would add two events to the
  // list.
  const std::string delta = R"({"type":"answer_delta","sessionId":"s","text":"a"})"
                            "\n";
  struct Case {
    std::vector<std::string> chunks;
    std::string error;
    std::vector<std::string> events;
  };
  // The first and last cases have the delta in the same chunk as the error, so the reader must
  // drop the rest of a chunk by itself. A stream_error is only returned, with no event of its own,
  // while an answer_error is emitted first and then returned.
  const Case cases[] = {
      {{delta +
        R"({"type":"stream_error"})"
        "\n" +
        delta},
       "Stream error [unknown]: Unknown stream error",
       {"answer_delta", "chat_stream_chunk"}},
      {{R"({"type":"stream_error","code":"quota","message":"Limit reached"})"
        "\n",
        delta},
       "Stream error [quota]: Limit reached",
       {}},
      {{R"({"type":"answer_error"})"
        "\n",
        delta},
       "Cloud retrieval error [unknown]: Cloud retrieval failed.",
       {"answer_error"}},
      {{R"({"type":"answer_error","code":"retrieval","message":"Index offline"})"
        "\n" +
        delta},
       "Cloud retrieval error [retrieval]: Index offline",
       {"answer_error"}},
  };
  for (const auto& c : cases) {
    auto run = run_reader(c.chunks);
    // The fallback text makes a run without an error fail the comparison instead of reading an
    // empty optional.
    EXPECT_EQ(run.error.value_or("<none>"), c.error);
    EXPECT_EQ(names(run), c.events) << c.error;
  }
  // The table compares names only; this run pins the payload, with the request id added to code
  // and message.
  auto run = run_reader({R"({"type":"answer_error","code":"c","message":"m"})"
                         "\n"});
  ASSERT_EQ(run.rec.events.size(), 1u);
  EXPECT_EQ(run.rec.events[0].second.dump(), R"({"code":"c","message":"m","requestId":"r1"})");
}

TEST(AnswerStream, MalformedLinesAreLoggedCutAndSkipped) {
  // 119 + 2 + 179 bytes. The two-byte character takes bytes 120 and 121, right where the log line
  // is cut.
  std::string long_line = std::string(119, 'x') + "\xC3\xA9" + std::string(179, 'y');  // 300 bytes
  ASSERT_EQ(long_line.size(), 300u);
  auto run = run_reader({
      "not json\n",
      "\n   \r\n",
      R"([1,2])"
      "\n",
      R"({"type":"answer_delta","sessionId":"s","text":"ok"})"
      "\n",
      long_line + "\n",
      "bad \xFF byte\n",
  });
  ASSERT_FALSE(run.error);
  EXPECT_EQ(names(run), (std::vector<std::string>{"answer_delta", "chat_stream_chunk"}));
  // Four of the six chunks are logged: the good delta is not, and neither are the blank lines,
  // which are no error.
  ASSERT_EQ(run.rec.logs.size(), 4u);
  EXPECT_EQ(run.rec.logs[0], "[chat_stream_response] " + kPrefix + "not json");
  // Valid JSON that is not an object counts as malformed too.
  EXPECT_EQ(run.rec.logs[1], "[chat_stream_response] " + kPrefix + "[1,2]");
  // The cut falls before the two-byte character, so no half character reaches the log.
  EXPECT_EQ(run.rec.logs[2], "[chat_stream_response] " + kPrefix + std::string(119, 'x'));
  // The bad byte is logged as U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(run.rec.logs[3], "[chat_stream_response] " + kPrefix + "bad \xEF\xBF\xBD byte");
}

TEST(AnswerStream, BodyEndKeepsNoPartialLine) {
  // The second line is complete JSON but has no newline, and only a newline makes a line. It stays
  // pending and is neither emitted, logged nor reported as an error.
  auto run = run_reader({R"({"type":"answer_delta","sessionId":"s","text":"a"})"
                         "\n",
                         R"({"type":"answer_delta","sessionId":"s","text":"never"})"});
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.answer, "a");
  EXPECT_EQ(names(run), (std::vector<std::string>{"answer_delta", "chat_stream_chunk"}));
}

TEST(AnswerStream, OverlongLineFailsTheRead) {
  // Pending without a newline, and complete inside one chunk.
  auto pending = run_reader({std::string(40, 'a'), std::string(40, 'a')}, 64);
  // The first 40 bytes pass; the second chunk brings the pending line to 80, over 64, and the read
  // fails without waiting for a newline.
  EXPECT_EQ(pending.error.value_or(""), "Failed to read chat stream: NDJSON line longer than 64 bytes");
  const std::string delta = R"({"type":"answer_delta","sessionId":"s","text":"a"})"
                            "\n";
  // The delta line is 50 bytes, so it passes and is emitted before the 100-byte line fails the
  // read; the delta behind that line is lost.
  auto complete = run_reader({delta + std::string(100, 'b') + "\n" + delta}, 64);
  EXPECT_EQ(complete.error.value_or(""), "Failed to read chat stream: NDJSON line longer than 64 bytes");
  EXPECT_EQ(names(complete), (std::vector<std::string>{"answer_delta", "chat_stream_chunk"}));
  // At the limit is fine.
  auto at_limit = run_reader({std::string(64, 'x') + "\n" + delta}, 64);
  // 64 bytes without the newline, so the newline is not counted. The line is merely malformed: it
  // is skipped and the delta after it is read.
  EXPECT_FALSE(at_limit.error);
  EXPECT_EQ(at_limit.answer, "a");
  // The raw bytes count, not the decoded and trimmed text: blanks around a short line
  // make it too long; 30 bad bytes (90 bytes once each is U+FFFD) do not.
  const std::string padded = std::string(20, ' ') + delta.substr(0, delta.size() - 1) + "\r\n";
  // 20 blanks and 50 bytes of JSON make at least 70, though the trimmed text would fit. The cuts
  // give chunks of 10, 30, 20 and 12 bytes, so the length has to be counted across chunks.
  for (const auto& chunks : {std::vector<std::string>{padded}, split(padded, {10, 40, 60})}) {
    auto run = run_reader(chunks, 64);
    EXPECT_EQ(run.error.value_or(""), "Failed to read chat stream: NDJSON line longer than 64 bytes");
    EXPECT_TRUE(run.rec.events.empty());
  }
  auto bad_bytes = run_reader({std::string(30, '\xFF') + "\n" + delta}, 64);
  // 30 raw bytes are within 64, so the line is skipped as malformed and the delta still arrives.
  EXPECT_FALSE(bad_bytes.error);
  EXPECT_EQ(bad_bytes.answer, "a");
  // A blank line counts too.
  EXPECT_TRUE(run_reader({std::string(65, ' ') + "\n"}, 64).error);
}

TEST(AnswerStream, AnswerPastTheBoundEndsTheRead) {
  // The text goes in without escaping, so it must hold no quotes, backslashes or control
  // characters.
  auto delta = [](const std::string& text) {
    return R"({"type":"answer_delta","sessionId":"s","text":")" + text + "\"}\n";
  };
  const std::string done = R"({"type":"answer_done","sessionId":"s"})"
                           "\n";
  // Up to the bound the answer is whole; the delta that would pass it is not emitted, nothing
  // after it is read, and the command's text stays within the bound.
  auto at_bound = run_reader({delta("abcd") + delta("efgh") + done}, kMaxNdjsonLineBytes, 8);
  // 4 + 4 = 8 bytes, exactly the bound, is accepted.
  EXPECT_FALSE(at_bound.error);
  EXPECT_EQ(at_bound.answer, "abcdefgh");
  // 4 + 5 = 9 would pass the bound of 8, so "efghi" is refused whole and not cut to fit. The done
  // line in the same chunk is not read either.
  auto past = run_reader({delta("abcd"), delta("efghi") + done, delta("j")}, kMaxNdjsonLineBytes, 8);
  EXPECT_EQ(past.error.value_or(""), "Failed to read chat stream: the answer is longer than 8 bytes");
  EXPECT_EQ(past.answer, "abcd");
  // No completion event: a listener must not take the shortened answer for a finished one.
  EXPECT_EQ(names(past), (std::vector<std::string>{"answer_delta", "chat_stream_chunk"}));
}

// Whatever the chunk borders, one reading gives the same events, logs, answer and error:
// random bodies (a fixed seed) as one chunk, at random borders and byte by byte.
TEST(AnswerStream, OutcomeDoesNotDependOnChunkBorders) {
  // Small enough that padding, blanks or garbage often push a line over it.
  constexpr std::size_t kLimit = 64;
  std::mt19937 rng(20261216);
  // Gives 0 to n - 1, so n must not be 0. The plain remainder avoids the standard distributions,
  // whose results differ between libraries.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  // The multi-byte characters give borders a chance to fall inside one. The "5" is a literal of
  // its own because a hex escape takes in all hex digits that follow it.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "caf\xC3\xA9",
                                          "\xE2\x82\xAC"
                                          "5",
                                          "\xF0\x9F\x91\x8D ok",
                                          "longer text here"};
  auto one_line = [&]() -> std::string {
    // Padding counts towards the limit: a short delta with 40 blanks on one side is already over
    // 64 bytes.
    const std::string blanks[] = {"", " ", "\t", std::string(20, ' '), std::string(40, ' ')};
    std::string body;
    // Two of the eight draws give a delta, so that many bodies build up an answer.
    switch (pick(8)) {
      case 0:
      case 1:
        body = json{{"type", "answer_delta"}, {"sessionId", "s"}, {"text", texts[pick(texts.size())]}}.dump();
        break;
      case 2:
        body = R"({"type":"answer_done","sessionId":"s"})";
        break;
      case 3:
        body = std::string(pick(80), ' ');  // blank, sometimes over the limit
        break;
      case 4:
        body = std::string(pick(40), '\xFF');  // bad bytes, decoded three times as long
        break;
      case 5:
        // 8 to 77 bytes, so it lies on both sides of the limit and meets both outcomes: logged and
        // skipped, or a failed read.
        body = "garbage " + std::string(pick(70), 'g');
        break;
      case 6:
        // The error is drawn for one in four of these lines only. It ends the read, and too many
        // would leave the later lines of most bodies untested.
        body = pick(4) == 0 ? R"({"type":"stream_error","code":"c"})" : R"({"type":"attachment_digest_status"})";
        break;
      default:
        // The two counts are drawn apart, so the brackets seldom match. When they do, the line is
        // a nested array, still not an event.
        body = std::string(pick(30), '[') + std::string(pick(30), ']');
    }
    // Both line endings occur, so a border can also fall between \r and \n.
    return blanks[pick(5)] + body + blanks[pick(5)] + (pick(3) == 0 ? "\r\n" : "\n");
  };
  // For failure messages. A body may hold bytes that are not UTF-8, on which dump() throws by
  // default; the replace handler prints U+FFFD instead.
  auto shown = [](const std::string& bytes) {
    return json(bytes).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  // The leading :: is needed: inside a TEST body a plain Run would find the member function of
  // testing::Test.
  auto describe = [](const ::Run& run) {
    // Everything a run leaves behind goes into one string, so a single comparison covers error,
    // answer, events and logs.
    std::string out = "error=" + run.error.value_or("-") + " answer=" + run.answer;
    for (const auto& [name, payload] : run.rec.events) out += "\n" + name + " " + payload.dump();
    for (const auto& line : run.rec.logs) out += "\nlog " + line;
    return out;
  };
  for (int body_no = 0; body_no < 300; ++body_no) {
    std::string body;
    // One to twelve lines, so a body is never empty.
    for (std::size_t lines = 1 + pick(12); lines > 0; --lines) body += one_line();
    // Up to 99 bytes: some tails stay pending unnoticed, others pass the limit without a newline
    // and fail the read.
    if (pick(3) == 0) body += std::string(pick(100), 'p');  // a last line without newline
    // The reading in one chunk is the reference for the five others.
    const std::string whole = describe(run_reader({body}, kLimit));
    for (int split_no = 0; split_no < 4; ++split_no) {
      std::vector<std::size_t> at;
      // Both 0 and body.size() can be drawn, and the same offset twice, so empty chunks are
      // covered as well.
      for (std::size_t n = 1 + pick(8); n > 0; --n) at.push_back(pick(body.size() + 1));
      // split() needs ascending offsets.
      std::sort(at.begin(), at.end());
      ASSERT_EQ(describe(run_reader(split(body, at), kLimit)), whole) << "body " << body_no << ": " << shown(body);
    }
    std::vector<std::string> bytes;
    // One byte per chunk puts a border at every possible place, inside each character and each
    // \r\n.
    for (char c : body) bytes.emplace_back(1, c);
    ASSERT_EQ(describe(run_reader(bytes, kLimit)), whole) << "body " << body_no << ": " << shown(body);
  }
}

// Emits through a real app object, so that exceptions from listeners take the path they take
// there.
TEST(AnswerStream, AFailingListenerDoesNotStopReading) {
  pellaro::testing::TestApp t;
  int calls = 0;
  for (const char* name : {"answer_delta", "chat_stream_chunk", "answer_done", "chat_stream_complete"})
    t.app().listen(name, [&](const json&) {
      ++calls;
      // Thrown after counting, so calls shows that the listener was reached.
      throw std::runtime_error("window gone");
    });
  AnswerStreamReader reader(
      "r", [&](const std::string& name, const json& payload) { t.app().emit(name, payload); },
      [](const std::string&) {});
  // An empty result: the four exceptions do not come back as a read error.
  EXPECT_FALSE(reader.feed(R"({"type":"answer_delta","sessionId":"s","text":"a"})"
                           "\n"
                           R"({"type":"answer_done","sessionId":"s"})"
                           "\n"));
  // One call for each of the four events; a throw at the first does not hold back the rest.
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(reader.answer_text(), "a");
  auto lines = t.stderr_lines();
  // The failure is not lost: it is written to standard error with the event's name and the
  // exception's text.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to deliver event answer_done: window gone"), lines.end());
}

TEST(NdjsonLines, NestingBeyondTheLimitIsMalformed) {
  // The brackets are balanced, so depth alone decides. The event object counts as one container
  // itself: 63 arrays make 64 levels and pass, 64 arrays make 65 and are refused.
  auto delta_with = [](std::size_t depth) {
    return R"({"type":"answer_delta","sessionId":"s","text":"a","x":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_ndjson_line(delta_with(10)).has_value());
  EXPECT_TRUE(parse_ndjson_line(delta_with(63)).has_value()) << "64 containers deep in all";
  EXPECT_FALSE(parse_ndjson_line(delta_with(64)).has_value());
  // Well past the limit the line is refused in the same way, by an empty result and not an
  // exception.
  EXPECT_FALSE(parse_ndjson_line(delta_with(100)).has_value());
}
