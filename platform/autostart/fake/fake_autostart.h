// A scriptable stand-in for launch at login: state in memory, failures on demand.
#pragma once
#include <optional>
#include <string>

#include "platform/autostart/autostart.h"
#include "shell/error.h"

namespace platform::autostart {

class FakeAutostart : public Autostart {
 public:
  void enable() override {
    if (fail_with) throw shell::Error(*fail_with);
    enabled = true;
  }
  void disable() override {
    if (fail_with) throw shell::Error(*fail_with);
    enabled = false;
  }
  bool is_enabled() const override { return enabled; }

  bool enabled = false;
  std::optional<std::string> fail_with;
};

}  // namespace platform::autostart
