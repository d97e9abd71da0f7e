// The dashboard window: created on demand, hidden rather than destroyed when closed.
#pragma once
#include "shell/app.h"

namespace pellaro {
void create_dashboard_window(shell::App& app);
}  // namespace pellaro
