// Shortcut texts: a text that parses has a canonical text that parses back to the same
// shortcut, and a refused text is refused with a reason.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "platform/hotkeys/hotkeys.h"

using namespace platform::hotkeys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Shortcut shortcut;
  try {
    shortcut = parse_shortcut(text);
  } catch (const HotkeyError& e) {
    FUZZ_CHECK(*e.what() != '\0');
    return 0;
  }
  FUZZ_CHECK(!shortcut.key.empty());
  FUZZ_CHECK(shortcut.modifiers <= (shift | ctrl | alt | super));
  const std::string canonical = shortcut.text();
  FUZZ_CHECK(parse_shortcut(canonical) == shortcut);
  FUZZ_CHECK(parse_shortcut(canonical).text() == canonical);
  return 0;
}
