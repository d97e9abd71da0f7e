// The real window backend: GTK 3 windows with WebKitGTK web views on one shared web
// context, serving the embedded assets under the app's own scheme.
#pragma once
#include <memory>

#include "shell/window.h"

namespace shell::gtk {

struct BackendOptions {
  /// Lets WebKitWebDriver drive the windows (end-to-end tests).
  bool automation = false;
};

/// Initialises GTK (X11 only); throws Error when there is no display.
std::unique_ptr<WindowBackend> make_backend(const BackendOptions& options);

}  // namespace shell::gtk
