// The overlay panel: a window that floats above ordinary windows on every workspace, stays
// out of the task bar and the pager, and does not take the focus when it appears.
//
// The macOS panel settings map onto X11 window-manager hints:
//   window level 4 (above floating windows)          -> keep-above (_NET_WM_STATE_ABOVE)
//   style mask 128 (non-activating panel)            -> type hint UTILITY, focus-on-map off
//                                                       (the panel still accepts the focus
//                                                       when clicked, for its text field)
//   collection behaviour 1 (join all Spaces)         -> sticky (_NET_WM_STATE_STICKY)
//   collection behaviour 256 (full-screen auxiliary) -> UTILITY + keep-above also float
//                                                       over full-screen windows
//   no Dock/app-switcher entry                       -> skip-taskbar, skip-pager
// Focus changes (key window became / resigned) reach the delegate through the shell's
// Window::on_focus_changed on every backend.
#pragma once
#include <memory>

#include "shell/window.h"

namespace platform::panel {

struct PanelHints {
  bool keep_above = true;
  bool sticky = true;
  bool skip_taskbar = true;
  bool skip_pager = true;
  bool utility_type = true;
  bool focus_on_map = false;
};

class PanelLayer {
 public:
  virtual ~PanelLayer() = default;
  /// Applies the hints to the window (main thread); throws shell::Error.
  virtual void make_panel(shell::Window& window, const PanelHints& hints) = 0;
};

/// X11 through GTK when the window has a native GtkWindow; the shell's own window
/// operations (keep-above, skip-taskbar) otherwise.
std::shared_ptr<PanelLayer> make_x11_panel_layer();

}  // namespace platform::panel
