// The registered set of global shortcuts: replacing it from the page's bindings, the
// queries on it, and the handler that turns a press or release into an action.
// Everything here runs on the main thread.
#pragma once
#include <map>
#include <string>

#include "platform/hotkeys/hotkeys.h"
#include "shell/app.h"
#include "shortcuts/bindings.h"

namespace pellaro::shortcuts {

/// Replaces every registered shortcut with the enabled bindings of `config` ("move_window"
/// stands for its four arrow directions). Throws shell::Error with the text for the page:
/// an unparsable key (nothing changed) or the registrations that failed (the rest stay).
void update_shortcuts(shell::App& app, const ShortcutsConfig& config);

std::map<std::string, std::string> registered_shortcuts(shell::App& app);
bool any_shortcut_registered(shell::App& app);
/// True when the service parses `key`; otherwise prints why and answers false.
bool validate_shortcut_key(const std::string& key);

/// The global-shortcut handler (the service calls it for every press and release); `time` is
/// the key event's display-server time (0 = unknown).
void handle_global_shortcut(shell::App& app, const platform::hotkeys::Shortcut& shortcut,
                            platform::hotkeys::KeyState state, std::uint32_t time = 0);

}  // namespace pellaro::shortcuts
