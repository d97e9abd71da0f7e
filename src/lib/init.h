// Turns "main" into the non-activating overlay panel with its focus delegate.
#pragma once
#include "shell/app.h"

namespace pellaro {
void init(shell::App& app);
}  // namespace pellaro
