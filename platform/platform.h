// The platform record: every platform service the application uses, in one value. Start-up
// fills it with the real implementations (src/app); tests fill it with the fakes they need.
// Nothing inside the platform or the modules chooses an implementation on its own.
//
// Services that connect to a server when they are made (the hot-key grab, the display) are
// openers, called where the service is first needed, so a failure is reported there.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/audio/audio.h"
#include "platform/autostart/autostart.h"
#include "platform/display/display.h"
#include "platform/hotkeys/hotkeys.h"
#include "platform/panel/panel.h"

namespace platform {

struct Platform {
  std::shared_ptr<panel::PanelLayer> panel;
  /// Connects per call, so it is made at once.
  std::shared_ptr<audio::AudioSystem> audio;
  /// Called once by the start-up step on the main thread. Throws HotkeyError.
  std::function<std::shared_ptr<hotkeys::HotkeyService>()> open_hotkeys;
  /// Called per capture; may keep what it opened. Throws DisplayError.
  std::function<std::shared_ptr<display::DisplayCapture>()> display;
  /// Launch at login for the running program under (identifier, name).
  std::function<std::unique_ptr<autostart::Autostart>(const std::string& identifier, const std::string& name)>
      autostart;
};

}  // namespace platform
