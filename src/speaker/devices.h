// Device lists as the pages see them: `AudioDevice` {id, name, is_default}.
#pragma once
#include <string>
#include <vector>

#include "platform/audio/audio.h"
#include "shell/json.h"

namespace pellaro {

struct AudioDevice {
  std::string id;
  std::string name;
  bool is_default = false;
};

/// Devices with buffers in `scope`, in the server's order. Throws AudioError only when the
/// device list cannot be read; unreadable names, ids and defaults get their fall-backs.
std::vector<AudioDevice> list_audio_devices(platform::audio::AudioSystem& system, platform::audio::Scope scope);

/// Keys in the order id, name, is_default.
shell::ordered_json to_ordered_json(const std::vector<AudioDevice>& devices);
void to_json(shell::json& j, const AudioDevice& d);

}  // namespace pellaro
