/*
 * Turns shortcut text into a `Shortcut` and back. `parse_shortcut` splits at each "+", lowercases
 * the part, tries it as a modifier and then as a key, and folds synonyms, so equal combinations
 * compare equal however they were typed. `Shortcut::text` writes the modifiers in one fixed order.
 */
#include <algorithm>
#include <cctype>

#include "platform/hotkeys/hotkeys.h"

namespace platform::hotkeys {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, hence the unsigned char parameter.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int modifier_of(const std::string& name) {
  if (name == "cmd" || name == "command" || name == "super") return super;
  if (name == "ctrl" || name == "control") return ctrl;
  if (name == "alt" || name == "option") return alt;
  if (name == "shift") return shift;
  return 0;
}

// Key names of the settings' recorder, with their synonyms folded to one canonical name.
std::string canonical_key(const std::string& name) {
  if (name.size() == 1 &&
      (std::isalpha(static_cast<unsigned char>(name[0])) || std::isdigit(static_cast<unsigned char>(name[0]))))
    return name;
  // The digit test keeps stoi from throwing. "f1" to "f24" pass, "f0", "f05" and "f25" give "",
  // and a lone "f" was already returned as a letter.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      std::all_of(name.begin() + 1, name.end(), [](unsigned char c) { return std::isdigit(c); })) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24 && name[1] != '0') return name;
    return "";
  }
  if (name == "enter") return "return";
  if (name == "escape") return "esc";
  // A name added here also needs an entry in the X11 service's keysym table, or registering it
  // fails there.
  static const char* const names[] = {"space", "return", "tab",   "backspace",   "delete",       "esc",       "up",
                                      "down",  "left",   "right", "backslash",   "slash",        "comma",     "period",
                                      "minus", "equal",  "plus",  "bracketleft", "bracketright", "semicolon", "quote",
                                      "grave", "home",   "end",   "pageup",      "pagedown",     "insert"};
  for (const char* n : names)
    if (name == n) return name;
  return "";
}

}  // namespace

std::string Shortcut::text() const {
  std::string out;
  for (auto [bit, name] : {std::pair{ctrl, "ctrl"}, {alt, "alt"}, {shift, "shift"}, {super, "super"}})
    if (modifiers & bit) out += std::string(name) + "+";
  return out + key;
}

Shortcut parse_shortcut(std::string_view text) {
  if (text.empty()) throw HotkeyError("empty shortcut");
  Shortcut result;
  bool have_key = false;
  std::size_t start = 0;
  // "Cmd+Shift+D" sets super (8) and shift (1), so modifiers is 9, and the key is "d". A repeated
  // modifier sets the same bit again.
  for (;;) {
    std::size_t end = text.find('+', start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string name = lower(part);
    // Also catches a trailing "+": after "ctrl+" start is 5, the text's length, and the rest is
    // empty. The plus key has to be written "plus".
    if (name.empty()) throw HotkeyError("empty key name in `" + std::string(text) + "`");
    if (int m = modifier_of(name)) {
      result.modifiers |= static_cast<std::uint8_t>(m);
    } else {
      std::string key = canonical_key(name);
      if (key.empty()) throw HotkeyError("unknown key `" + std::string(part) + "`");
      if (have_key) throw HotkeyError("more than one key in `" + std::string(text) + "`");
      result.key = key;
      have_key = true;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!have_key) throw HotkeyError("no key in `" + std::string(text) + "`");
  return result;
}

}  // namespace platform::hotkeys
