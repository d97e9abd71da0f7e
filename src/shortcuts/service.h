// Registers the global-shortcut service with the shortcut handler (no shortcut bound).
#pragma once
#include "shell/app.h"

namespace pellaro {
void init_global_shortcuts(shell::App& app);
}  // namespace pellaro
