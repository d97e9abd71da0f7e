// Managed state of the global shortcuts and the window-move repeat tasks.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/guarded.h"
#include "platform/hotkeys/hotkeys.h"

namespace pellaro {

struct RegisteredShortcuts {
  Guarded<std::map<std::string, std::string>> shortcuts;  // action -> key text, only what registered
  /// The global-shortcut service, installed once by the setup step (main thread only).
  std::shared_ptr<platform::hotkeys::HotkeyService> service;
};

struct MoveWindowState {
  Guarded<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> stop_flags;  // direction -> stop flag
  /// Wait between the end of one step and the start of the next.
  std::chrono::milliseconds repeat_period{16};
  /// Repeat tasks that have started and not yet ended.
  std::atomic<int> running_tasks{0};
};

}  // namespace pellaro
