/*
 * Defines the window backend factory to throw Error unconditionally, ignoring its options.
 */
#include "shell/error.h"
#include "shell/gtk/backend.h"

namespace shell::gtk {
std::unique_ptr<WindowBackend> make_backend(const BackendOptions&) {
  throw Error("the GTK window backend is not built yet");
}
}  // namespace shell::gtk
