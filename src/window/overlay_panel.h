// The overlay-panel set-up: turns "main" into the non-activating panel with its focus delegate.
#pragma once
#include <functional>
#include <string>

#include "shell/app.h"

namespace pellaro {

/// Converts "main" into the overlay panel (platform/panel), installs `MyPanelDelegate` on
/// its focus changes, and makes closing the bar end the application. Throws shell::Error
/// when "main" is missing or the conversion fails; start-up then stops.
void init_overlay_panel(shell::App& app);

/// The bar's window delegate: focus-in and focus-out reach the listener as the callback
/// names "window_did_become_key" and "window_did_resign_key".
class MyPanelDelegate {
 public:
  using Listener = std::function<void(const char* callback_name)>;
  void set_listener(Listener listener) { listener_ = std::move(listener); }
  void window_did_become_key() const { call("window_did_become_key"); }
  void window_did_resign_key() const { call("window_did_resign_key"); }

 private:
  void call(const char* name) const {
    if (listener_) listener_(name);
  }
  Listener listener_;
};

/// The panel listener: prints the focus lines on standard output.
void panel_listener(const shell::App& app, const std::string& callback_name);

}  // namespace pellaro
