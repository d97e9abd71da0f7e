// A PulseAudio server of the test process's own: a private daemon with a null default
// sink, started in its own folder and stopped by its pid. A server given in PULSE_SERVER
// is shared by every run on the machine's display environment (two test runs at once, the
// application itself), so tests that count streams or load sinks never use it.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace pellaro::testing {

class PrivatePulseDaemon {
 public:
  /// Starts a daemon and exports its address in PULSE_SERVER (a given one is put back by
  /// stop()). Returns false, with PULSE_SERVER unset, when no daemon could be started.
  bool start(const std::string& tag);
  void stop();
  bool started() const { return started_; }

 private:
  std::filesystem::path dir_;
  bool started_ = false;
  std::optional<std::string> given_server_;
};

}  // namespace pellaro::testing
