// The dashboard window: created on demand, hidden rather than destroyed when closed.
#pragma once
#include <chrono>
#include <memory>

#include "shell/app.h"

namespace pellaro {
/// Creates the dashboard and attaches its close handler; throws shell::Error.
std::shared_ptr<shell::Window> create_dashboard_window(shell::App& app);
/// The dashboard made at start-up: created and shown as above, but its page loads once the
/// bar's page has shown its first screen (bar_first_screen_shown), when it is opened before
/// that, or after `longest_wait` at the latest; throws shell::Error.
std::shared_ptr<shell::Window> precreate_dashboard_window(
    shell::App& app, std::chrono::milliseconds longest_wait = std::chrono::seconds(5));
/// The bar's page has shown its first screen: the dashboard's page loads now (nothing when it
/// already has, or when there is no dashboard).
void bar_first_screen_shown(shell::App& app);
/// Makes sure the dashboard exists, is shown and has the focus; throws shell::Error.
void show_dashboard_window(shell::App& app);
/// Whether the dashboard is on screen: a minimised one counts as hidden (the shortcut and
/// the command both go by this).
bool dashboard_is_shown(const shell::Window& window);
/// Brings a hidden or minimised dashboard back on screen with its page (no focus).
void restore_dashboard(shell::Window& window);
/// Hides a visible dashboard, otherwise shows and focuses it; throws shell::Error.
void toggle_dashboard(shell::App& app);
}  // namespace pellaro
