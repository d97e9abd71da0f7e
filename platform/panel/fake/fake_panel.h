// A scriptable panel layer for tests: records each conversion, fails on demand.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/panel/panel.h"
#include "shell/error.h"

namespace platform::panel {

class FakePanelLayer : public PanelLayer {
 public:
  void make_panel(shell::Window& window, const PanelHints& hints) override {
    if (fail_with) throw shell::Error(*fail_with);
    converted.push_back({window.label(), hints});
  }
  struct Conversion {
    std::string label;
    PanelHints hints;
  };
  std::vector<Conversion> converted;
  std::optional<std::string> fail_with;
};

}  // namespace platform::panel
