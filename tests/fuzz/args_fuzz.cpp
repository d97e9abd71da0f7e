// Command arguments from a page: every extraction either gives the value the JSON holds
// or fails with the page's error text for that key and command.
#include <cstdint>
#include <limits>
#include <string>

#include "check.h"
#include "shell/args.h"
#include "shortcuts/bindings.h"

namespace {

const std::string kCommand = "fuzz_command";

template <class T, class Check>
void extract(const shell::Invoke& call, const std::string& key, Check check) {
  const std::string prefix = "invalid args `" + key + "` for command `" + kCommand + "`: ";
  try {
    T value = shell::arg<T>(call, key);
    check(call.args().at(key), value);
  } catch (const shell::ArgError& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with(prefix));
  }
  try {
    auto value = shell::optional_arg<T>(call, key);
    const auto& args = call.args();
    bool absent = !args.is_object() || !args.contains(key) || args.at(key).is_null();
    FUZZ_CHECK(value.has_value() != absent);
  } catch (const shell::ArgError& e) {
    FUZZ_CHECK(std::string(e.what()).starts_with(prefix));
  }
}

template <class T>
void integer(const shell::Invoke& call, const std::string& key) {
  extract<T>(call, key, [](const shell::json& j, T v) {
    FUZZ_CHECK(j.is_number_integer());
    // The value comes out unchanged: compare through the widest type of its sign.
    if (j.is_number_unsigned()) {
      FUZZ_CHECK(v >= 0 && static_cast<std::uint64_t>(v) == j.get<std::uint64_t>());
    } else {
      FUZZ_CHECK(static_cast<std::int64_t>(v) == j.get<std::int64_t>());
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  shell::json args = shell::json::parse(data, data + size, nullptr, false);
  if (args.is_discarded()) return 0;
  shell::Invoke call(kCommand, args, "main", nullptr);
  for (const std::string key : {"a", "b", "bindings", "config"}) {
    extract<std::string>(call, key, [](const shell::json& j, const std::string& v) { FUZZ_CHECK(j == v); });
    extract<bool>(call, key, [](const shell::json& j, bool v) { FUZZ_CHECK(j == v); });
    integer<std::int32_t>(call, key);
    integer<std::uint32_t>(call, key);
    integer<std::size_t>(call, key);
    // A record: what it read is what the page sent.
    extract<pellaro::ShortcutsConfig>(call, key, [](const shell::json& j, const pellaro::ShortcutsConfig& config) {
      const shell::json& bindings = j.is_object() ? j.at("bindings") : j.at(0);
      FUZZ_CHECK(config.bindings.size() == bindings.size());
      for (const auto& [name, binding] : config.bindings) {
        const shell::json& b = bindings.at(name);
        FUZZ_CHECK(binding.key == (b.is_object() ? b.at("key") : b.at(1)));
      }
    });
  }
  return 0;
}
