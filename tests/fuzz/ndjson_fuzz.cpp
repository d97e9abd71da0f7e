// The answer stream must not depend on how the body was cut into chunks: one chunk,
// cuts chosen by the input, and byte by byte give the same events, logs and error.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/chat/ndjson.h"
#include "check.h"

using pellaro::chat::AnswerStreamReader;

namespace {

struct Outcome {
  std::vector<std::string> seen;  // events and log lines, in order
  std::string error;
  bool operator==(const Outcome&) const = default;
};

// A small limit so that over-long lines (complete and unfinished) are reached too.
constexpr std::size_t kLimit = 48;

Outcome read(std::string_view body, const std::vector<std::size_t>& cuts) {
  Outcome out;
  AnswerStreamReader reader(
      "r-1", [&](const std::string& name, const shell::json& payload) { out.seen.push_back(name + payload.dump()); },
      [&](const std::string& line) { out.seen.push_back("log " + line); }, kLimit);
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (auto error = reader.feed(body.substr(at, cut - at))) {
      out.error = *error;
      return out;
    }
    at = cut;
  }
  if (auto error = reader.feed(body.substr(at))) out.error = *error;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte seeds the cut points; the rest is the body.
  if (size == 0) return 0;
  std::uint32_t seed = data[0] * 2654435761u + 1;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::size_t> cuts, every;
  for (std::size_t i = 1; i < body.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 5 == 0) cuts.push_back(i);
    every.push_back(i);
  }
  const Outcome whole = read(body, {});
  FUZZ_CHECK(read(body, cuts) == whole);
  FUZZ_CHECK(read(body, every) == whole);
  return 0;
}
