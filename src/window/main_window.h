// The overlay bar: placement at start and the window commands.
#pragma once
#include "shell/app.h"

namespace pellaro {
/// Centres "main" horizontally on the primary monitor, 54 physical pixels from the top.
void setup_main_window(shell::App& app);
}  // namespace pellaro
