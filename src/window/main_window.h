// The overlay bar: placement at start and the window commands.
#pragma once
#include <cstdint>
#include <string>

#include "shell/app.h"

namespace pellaro {
/// Centres "main" horizontally on the primary monitor, 54 physical pixels from the top.
void setup_main_window(shell::App& app);
/// Moves "main" by `step` in `direction` ("up", "down", "left", "right"); throws shell::Error.
void move_window(shell::App& app, const std::string& direction, std::int32_t step);
/// Resizes the calling window to `height`; throws shell::Error.
void set_window_height(shell::App& app, const std::string& window_label, std::uint32_t height);
}  // namespace pellaro
