/*
 * Turns the audio system's device entries into the list for one direction, input or output, and
 * writes that list as JSON. The default device is looked up first, and each entry that has buffers
 * in the scope is compared with it.
 */
#include "speaker/devices.h"

namespace pellaro {

using platform::audio::Scope;

std::vector<AudioDevice> list_audio_devices(platform::audio::AudioSystem& system, Scope scope) {
  std::optional<std::string> default_uid;
  try {
    default_uid = system.default_device(scope);
  } catch (const platform::audio::AudioError&) {
    // No device is marked default then.
  }
  std::vector<AudioDevice> out;
  for (const auto& entry : system.devices()) {
    const auto& buffers = scope == Scope::input ? entry.input_buffers : entry.output_buffers;
    // An absent buffer count is treated like a count of 0: the device is left out.
    if (!buffers || *buffers == 0) continue;
    AudioDevice d;
    d.name = entry.name.value_or("Unknown Device");
    d.id = entry.uid.value_or(scope == Scope::input ? "macos_input_unknown" : "macos_output_unknown");
    // Without a known default the left side is false, so no device is marked.
    d.is_default = default_uid && *default_uid == d.id;
    out.push_back(std::move(d));
  }
  return out;
}

shell::ordered_json to_ordered_json(const std::vector<AudioDevice>& devices) {
  auto list = shell::ordered_json::array();
  for (const auto& d : devices) {
    shell::ordered_json o = shell::ordered_json::object();
    o["id"] = d.id;
    o["name"] = d.name;
    o["is_default"] = d.is_default;
    list.push_back(std::move(o));
  }
  return list;
}

void to_json(shell::json& j, const AudioDevice& d) {
  j = shell::json{{"id", d.id}, {"name", d.name}, {"is_default", d.is_default}};
}

}  // namespace pellaro
