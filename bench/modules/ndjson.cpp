// Answer stream reader throughput: lines per second through framing, lossy UTF-8 decode,
// JSON parse and event emission, against a bare newline split of the same chunked bytes and
// against the same split with each line parsed by the same JSON library (the fair baseline).
// Emission is measured twice: into a counting sink (the reader alone) and through
// `App::emit` of a headless application, including the main-thread delivery to its windows.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat/ndjson.h"
#include "bench/modules/measure.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "tests/support/test_app.h"

namespace {

using shell::json;

constexpr std::size_t kLines = 100'000;
constexpr std::size_t kChunkBytes = 4096;  // one read of the HTTP body

/// An answer as the backend streams it: a digest status, the attachment context, many
/// small deltas over two lanes (some non-ASCII text), and the closing line.
std::string make_stream() {
  static const char* words[] = {"The ",  "client ", "asked ", "about ", "pricing", ", ",  "and ",   "the ",
                                "café ", "team ",   "— ",     "which ", "means ",  "we ",  "should ", "follow up.\n"};
  std::string out;
  out += json{{"type", "attachment_digest_status"}, {"status", "ready"}}.dump() + "\n";
  out += json{{"type", "attachment_context"}, {"digestMarkdown", "# Notes\n- item"}, {"imageCount", 1}}.dump() + "\n";
  for (std::size_t i = 0; i + 3 < kLines; ++i) {
    json delta = {{"type", "answer_delta"},
                  {"sessionId", "sess-8c1f2a90"},
                  {"text", std::string(words[i % 16]) + (i % 7 == 0 ? words[(i + 3) % 16] : "")}};
    if (i % 3 != 0) delta["lane"] = i % 3 == 1 ? "primary" : "secondary";
    out += delta.dump() + "\n";
  }
  out += json{{"type", "answer_done"}, {"sessionId", "sess-8c1f2a90"}}.dump() + "\n";
  return out;
}

std::vector<std::string_view> chunks_of(const std::string& bytes) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes)
    out.push_back(std::string_view(bytes).substr(at, kChunkBytes));
  return out;
}

/// The baseline: carry-over buffer and newline split, each non-empty line seen once.
double bare_split(const std::vector<std::string_view>& chunks, std::size_t& lines) {
  double t0 = bench::wall_seconds();
  std::string buffer;
  lines = 0;
  std::size_t bytes = 0;
  for (auto chunk : chunks) {
    std::size_t scan = buffer.size();
    buffer.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl = buffer.find('\n', scan); nl != std::string::npos; nl = buffer.find('\n', start)) {
      std::string_view line(buffer.data() + start, nl - start);
      start = nl + 1;
      if (line.empty()) continue;
      ++lines;
      bytes += line.size();
    }
    buffer.erase(0, start);
  }
  bench::keep(bytes);
  return bench::wall_seconds() - t0;
}

/// The fair baseline: the same split, and each line parsed by the same JSON library into
/// its document, nothing else (no decode, no event, no emit).
double split_and_parse(const std::vector<std::string_view>& chunks, std::size_t& lines) {
  double t0 = bench::wall_seconds();
  std::string buffer;
  lines = 0;
  std::size_t members = 0;
  for (auto chunk : chunks) {
    std::size_t scan = buffer.size();
    buffer.append(chunk);
    std::size_t start = 0;
    for (std::size_t nl = buffer.find('\n', scan); nl != std::string::npos; nl = buffer.find('\n', start)) {
      std::string_view line(buffer.data() + start, nl - start);
      start = nl + 1;
      if (line.empty()) continue;
      ++lines;
      members += json::parse(line).size();
    }
    buffer.erase(0, start);
  }
  bench::keep(members);
  return bench::wall_seconds() - t0;
}

double reader_to_sink(const std::vector<std::string_view>& chunks, std::size_t& events) {
  double t0 = bench::wall_seconds();
  events = 0;
  std::size_t payload_keys = 0;
  pellaro::chat::AnswerStreamReader reader(
      "req-1",
      [&](const std::string&, const json& payload) {
        ++events;
        payload_keys += payload.size();
      },
      [](const std::string&) {});
  for (auto chunk : chunks)
    if (reader.feed(chunk)) std::abort();
  bench::keep(payload_keys);
  bench::keep(reader.answer_text());
  return bench::wall_seconds() - t0;
}

double reader_to_app(pellaro::testing::TestApp& t, const std::vector<std::string_view>& chunks, std::size_t& delivered) {
  for (const auto& label : t.app().window_labels()) t.window(label)->clear_deliveries();
  double t0 = bench::wall_seconds();
  shell::App& app = t.app();
  pellaro::chat::AnswerStreamReader reader(
      "req-1", [&app](const std::string& name, const json& payload) { app.emit(name, payload); },
      [](const std::string&) {});
  for (auto chunk : chunks)
    if (reader.feed(chunk)) std::abort();
  shell::MainThread::drain();
  double elapsed = bench::wall_seconds() - t0;
  delivered = 0;
  for (const auto& label : t.app().window_labels()) delivered += t.window(label)->deliveries().size();
  return elapsed;
}

}  // namespace

int main() {
  const std::string stream = make_stream();
  const auto chunks = chunks_of(stream);
  constexpr int kReps = 15;

  std::size_t lines = 0, events = 0, delivered = 0;
  double split = bench::median_seconds(kReps, [&] { return bare_split(chunks, lines); });
  std::size_t parsed_lines = 0;
  // Interleaved, so that a burst of load elsewhere on the machine hits both alike.
  std::vector<double> parse_runs, sink_runs;
  split_and_parse(chunks, parsed_lines), reader_to_sink(chunks, events);
  for (int i = 0; i < kReps; ++i) {
    parse_runs.push_back(split_and_parse(chunks, parsed_lines));
    sink_runs.push_back(reader_to_sink(chunks, events));
  }
  double parse = bench::median(parse_runs), sink = bench::median(sink_runs);
  if (lines != kLines) std::fprintf(stderr, "warning: split %zu lines, expected %zu\n", lines, kLines);

  auto hooks = pellaro::SetupHooks::defaults();
  hooks.init_autostart = [](shell::App&) {};
  hooks.init_global_shortcuts = [](shell::App&) {};
  pellaro::testing::TestApp t(hooks);
  double app = bench::median_seconds(kReps, [&] { return reader_to_app(t, chunks, delivered); });
  const std::size_t windows = t.app().window_labels().size();

  char method[512];
  std::snprintf(method, sizeof method,
                "%zu lines (%.1f MB, mostly answer_delta) fed in %zu-byte chunks; median of %d runs, wall clock, one "
                "thread; split = find '\\n' with carry-over buffer",
                lines, static_cast<double>(stream.size()) / 1e6, kChunkBytes, kReps);
  std::printf("[ndjson] %zu events per run to the sink; %zu deliveries per run to %zu headless windows\n", events,
              delivered, windows);
  bench::report("ndjson reader -> counting sink", method, "AnswerStreamReader::feed + emit to sink",
                static_cast<double>(lines) / sink, "bare line split", static_cast<double>(lines) / split, "lines/s");
  bench::report("ndjson reader -> counting sink, against split + parse", method,
                "AnswerStreamReader::feed + emit to sink", static_cast<double>(lines) / sink,
                "split + json::parse of each line", static_cast<double>(parsed_lines) / parse, "lines/s");
  bench::report("ndjson reader -> headless App::emit", method, "AnswerStreamReader::feed + App::emit + delivery",
                static_cast<double>(lines) / app, "bare line split", static_cast<double>(lines) / split, "lines/s");
  return 0;
}
