// What a pressed global shortcut does, the held-key move of the overlay bar, and the two
// window settings of the overlay bar (always on top, the application's task-bar entry).
#pragma once
#include <string>

#include "shell/app.h"

namespace pellaro::shortcuts {

/// Performs one action by name (main thread). Failures are only printed.
void handle_shortcut_action(shell::App& app, const std::string& action);

/// Starts the repeat task of `direction` unless one runs: a step at once, then one every
/// `MoveWindowState::repeat_period` until stopped (main thread).
void start_move_window(shell::App& app, const std::string& direction);
/// Stops the repeat of `direction`, if any; at most the step in progress completes.
void stop_move_window(shell::App& app, const std::string& direction);
/// Stops every running repeat (the map is left empty).
void stop_all_moves(shell::App& app);
/// One 12-pixel step of "main" ("up", "down", "left", "right"); failures are printed (main thread).
void handle_move_window(shell::App& app, const std::string& direction);

/// Throws shell::Error with the text for the page.
void set_always_on_top(shell::App& app, bool enabled);
/// The Linux stand-in for the Dock icon: whether the application's windows have task-bar
/// entries. The overlay bar never has one. Throws shell::Error (after printing it).
void set_app_icon_visibility(shell::App& app, bool visible);

}  // namespace pellaro::shortcuts
