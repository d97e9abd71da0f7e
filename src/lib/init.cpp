/*
 * Checks that the app has a window called "main" and throws shell::Error otherwise.
 */
#include "lib/init.h"

namespace pellaro {
void init(shell::App& app) {
  if (!app.get_window("main")) throw shell::Error("no window main");
}
}  // namespace pellaro
