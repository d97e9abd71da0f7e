/*
 * Both channels call a replaceable function while holding the mutex that guards it, so a tap must
 * not call eprintln and a sink must not log, or the thread would lock the same mutex twice.
 */
#include "shell/log.h"

#include <unistd.h>

#include <mutex>

namespace shell {
namespace {
std::mutex tap_mutex;
std::function<void(const std::string&)> stderr_tap;
std::mutex sink_mutex;
log::Sink log_sink;
}  // namespace

void eprintln(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  size_t off = 0;
  while (off < text.size()) {
    // A write may accept only some of the bytes, so the loop goes on from `off`; an error drops
    // the rest of the line.
    ssize_t n = ::write(STDERR_FILENO, text.data() + off, text.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::lock_guard lock(tap_mutex);
  if (stderr_tap) stderr_tap(std::string(line));
}

void set_stderr_tap(std::function<void(const std::string&)> tap) {
  std::lock_guard lock(tap_mutex);
  stderr_tap = std::move(tap);
}

namespace log {
void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  log_sink = std::move(sink);
}
void write(Level level, const std::string& message) {
  std::lock_guard lock(sink_mutex);
  if (log_sink) log_sink(level, message);
}
}  // namespace log
}  // namespace shell
