#include <gtk/gtk.h>

#include "platform/panel/panel.h"
#include "shell/error.h"

namespace platform::panel {
namespace {

class X11PanelLayer : public PanelLayer {
 public:
  void make_panel(shell::Window& window, const PanelHints& hints) override {
    window.set_always_on_top(hints.keep_above);
    window.set_skip_taskbar(hints.skip_taskbar);
    auto* native = static_cast<GtkWindow*>(window.native_handle());
    if (!native) return;
    if (!GTK_IS_WINDOW(native)) throw shell::Error("window `" + window.label() + "` has no native window");
    // Set in place, never by unmapping and mapping again: a window manager may lose a
    // window that is withdrawn and remapped at once, and EWMH managers follow a changed
    // window type.
    if (hints.utility_type) gtk_window_set_type_hint(native, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_focus_on_map(native, hints.focus_on_map);
    gtk_window_set_skip_taskbar_hint(native, hints.skip_taskbar);
    gtk_window_set_skip_pager_hint(native, hints.skip_pager);
    gtk_window_set_keep_above(native, hints.keep_above);
    if (hints.sticky)
      gtk_window_stick(native);
    else
      gtk_window_unstick(native);
  }
};

}  // namespace

std::shared_ptr<PanelLayer> make_x11_panel_layer() { return std::make_shared<X11PanelLayer>(); }

}  // namespace platform::panel
