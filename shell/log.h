// Two kinds of diagnostics: fixed plain lines on standard error (`eprintln`), and a
// levelled logging facade that has no sink unless one is installed (tests install one).
#pragma once
#include <functional>
#include <sstream>
#include <string>
#include <string_view>

namespace shell {

/// Writes one line to standard error in a single write, so lines from threads never interleave.
void eprintln(std::string_view line);

/// Test hook: every `eprintln` line is also handed to this function while it is installed.
void set_stderr_tap(std::function<void(const std::string&)> tap);

/// Concatenates any streamable values into a string.
template <class... Args>
std::string cat(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  return out.str();
}

namespace log {
enum class Level { trace, debug, info, warn, error };
using Sink = std::function<void(Level, const std::string&)>;
void set_sink(Sink sink);
void write(Level level, const std::string& message);
inline void trace(const std::string& m) { write(Level::trace, m); }
inline void debug(const std::string& m) { write(Level::debug, m); }
inline void info(const std::string& m) { write(Level::info, m); }
inline void warn(const std::string& m) { write(Level::warn, m); }
inline void error(const std::string& m) { write(Level::error, m); }
}  // namespace log
}  // namespace shell
