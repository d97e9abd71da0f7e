// A PulseAudio server for tests: CI's when PULSE_SERVER is set, else a private daemon
// with a null default sink, started in its own folder and stopped by its pid.
#pragma once
#include <filesystem>
#include <string>

namespace pellaro::testing {

class PrivatePulseDaemon {
 public:
  /// Leaves a given PULSE_SERVER alone; otherwise starts a daemon and exports its address.
  /// Returns false when no server could be started.
  bool start_unless_given(const std::string& tag);
  void stop();
  /// True while a daemon of ours (not a given server) runs.
  bool started() const { return started_; }

 private:
  std::filesystem::path dir_;
  bool started_ = false;
};

}  // namespace pellaro::testing
