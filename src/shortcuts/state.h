// Managed state of the global shortcuts and the window-move repeat tasks.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "lib/guarded.h"

namespace pellaro {

struct RegisteredShortcuts {
  Guarded<std::map<std::string, std::string>> shortcuts;  // action -> key text
};

struct MoveWindowState {
  Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> stop_flags;  // direction -> stop flag
};

}  // namespace pellaro
