// The real window backend: GTK 3 windows with WebKitGTK web views on one shared web
// context, serving the embedded assets under the app's own scheme ("<scheme>://localhost/",
// the scheme named by the application context).
//
// Page side of the bridge, injected at document start in every view:
//   window.__SHELL__.invoke(cmd, args?) -> Promise   (rejects with the error text)
//   window.__SHELL__.listen(event, handler) -> Promise<unlisten>   (handler gets {event, payload})
//   window.__SHELL__.label   the window's label
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "shell/window.h"

namespace shell::gtk {

struct BackendOptions {
  /// Lets WebKitWebDriver drive the windows (end-to-end tests).
  bool automation = false;
  /// Named in the error when there is no display.
  std::string product_name = "The application";
};

/// Initialises GTK (X11 only); throws Error when there is no display.
std::unique_ptr<WindowBackend> make_backend(const BackendOptions& options);

/// The WebKitWebView* of a window made by this backend (null for any other window).
void* web_view_of(const Window& window);

/// Replies whose JSON text exceeds `bytes` travel through the app scheme instead of
/// script text (tests and benchmarks compare both paths).
void set_large_reply_threshold(WindowBackend& backend, std::size_t bytes);

}  // namespace shell::gtk
