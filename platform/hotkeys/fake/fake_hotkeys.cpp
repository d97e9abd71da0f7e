/*
 * Keeps registered shortcuts in a list and fails calls as scripted. Registering and unregistering
 * check the scripted failures first, then the list, and log the call only once it has succeeded.
 * Injected key events consult the same list, so a shortcut must be registered before a press or
 * release reaches the handler.
 */
#include "platform/hotkeys/fake/fake_hotkeys.h"

#include <algorithm>

namespace platform::hotkeys {

namespace {
const std::string* failure_for(const std::vector<std::pair<Shortcut, std::string>>& failures, const Shortcut& s) {
  // The first match wins: a second error scripted for the same shortcut has no effect until the
  // failures are cleared.
  for (const auto& [shortcut, error] : failures)
    if (shortcut == s) return &error;
  return nullptr;
}
}  // namespace

void FakeHotkeys::register_shortcut(const Shortcut& shortcut) {
  if (auto* error = failure_for(register_failures_, shortcut)) throw HotkeyError(*error);
  if (is_registered(shortcut)) throw HotkeyError("`" + shortcut.text() + "` is already registered");
  registered_.push_back(shortcut);
  calls_.push_back("register " + shortcut.text());
}

void FakeHotkeys::unregister_shortcut(const Shortcut& shortcut) {
  if (auto* error = failure_for(unregister_failures_, shortcut)) throw HotkeyError(*error);
  auto it = std::find(registered_.begin(), registered_.end(), shortcut);
  if (it == registered_.end()) throw HotkeyError("`" + shortcut.text() + "` is not registered");
  registered_.erase(it);
  calls_.push_back("unregister " + shortcut.text());
}

bool FakeHotkeys::is_registered(const Shortcut& shortcut) const {
  return std::find(registered_.begin(), registered_.end(), shortcut) != registered_.end();
}

void FakeHotkeys::fail_register(const std::string& key_text, std::string error) {
  register_failures_.emplace_back(parse_shortcut(key_text), std::move(error));
}

void FakeHotkeys::fail_unregister(const std::string& key_text, std::string error) {
  unregister_failures_.emplace_back(parse_shortcut(key_text), std::move(error));
}

void FakeHotkeys::clear_failures() {
  register_failures_.clear();
  unregister_failures_.clear();
}

bool FakeHotkeys::press(const std::string& key_text) { return deliver(key_text, KeyState::pressed); }
bool FakeHotkeys::release(const std::string& key_text) { return deliver(key_text, KeyState::released); }

bool FakeHotkeys::deliver(const std::string& key_text, KeyState state) {
  Shortcut shortcut = parse_shortcut(key_text);
  if (!is_registered(shortcut)) return false;
  // Without a handler the result is still true: it tells that the shortcut is registered, not that
  // a handler ran. The shortcut passed is a local, so it stays valid if the handler unregisters
  // it.
  if (handler_) handler_(shortcut, state, 0);
  return true;
}

}  // namespace platform::hotkeys
