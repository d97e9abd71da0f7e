// A scriptable hot-key service for tests: it keeps registrations like the real one (the
// same shortcut cannot be registered twice), fails registrations and unregistrations on
// demand, and delivers presses and releases that a test injects. Main thread only.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/hotkeys/hotkeys.h"

namespace platform::hotkeys {

class FakeHotkeys : public HotkeyService {
 public:
  void set_handler(Handler handler) override { handler_ = std::move(handler); }
  void register_shortcut(const Shortcut& shortcut) override;
  void unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;

  // --- scripting (key texts are parsed; an unparsable one throws HotkeyError)
  /// The next registrations of this shortcut fail with `error`.
  void fail_register(const std::string& key_text, std::string error);
  void fail_unregister(const std::string& key_text, std::string error);
  void clear_failures();
  /// Delivers a press or release of a registered shortcut; false (nothing delivered) if it
  /// is not registered.
  bool press(const std::string& key_text);
  bool release(const std::string& key_text);

  /// Registered shortcuts, in registration order.
  std::vector<Shortcut> registered() const { return registered_; }
  /// "register <text>" / "unregister <text>" for every successful call, in order.
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  bool deliver(const std::string& key_text, KeyState state);
  Handler handler_;
  std::vector<Shortcut> registered_;
  std::vector<std::pair<Shortcut, std::string>> register_failures_;
  std::vector<std::pair<Shortcut, std::string>> unregister_failures_;
  std::vector<std::string> calls_;
};

}  // namespace platform::hotkeys
