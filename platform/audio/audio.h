// The sound server as the system-audio capture sees it: a device list with defaults, taps on
// an output device's mix, and captures of a tap that call back once per IO cycle.
// linux/: PulseAudio (sinks are outputs, non-monitor sources inputs, a sink's monitor is its
// tap). fake/: scripted devices, rates, failures and sample feeds for tests.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::audio {

/// A failed sound-server call; the text is the server's own error.
struct AudioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class Scope { input, output };

/// One device in the server's order. Properties that cannot be read are empty.
struct DeviceEntry {
  std::optional<std::string> uid;
  std::optional<std::string> name;
  std::optional<std::uint32_t> input_buffers;   // empty: configuration unreadable
  std::optional<std::uint32_t> output_buffers;  // empty: configuration unreadable
};

/// The private capture device wrapped around a tap and the output device it listens to.
struct AggregateDescription {
  bool is_private = true;
  bool stacked = false;
  bool tap_auto_start = true;
  std::string name;
  std::string main_sub_device;
  std::string uid;
  std::vector<std::string> sub_devices;
  std::vector<std::string> taps;
};

/// What the capture hands over once per IO cycle, on its real-time thread.
struct IoCycle {
  std::optional<double> actual_rate;  // empty when the device's rate could not be read
  std::span<const float> samples;     // mono; empty when this cycle's audio is unreadable
  /// Set once, on the last call, when the server ended the capture (device removed,
  /// server gone): why. No cycle follows it.
  const char* lost = nullptr;
};
/// Plain function and client data: nothing is allocated or locked to call it.
using IoProc = void (*)(void* client, const IoCycle& cycle);

/// A started capture. `stop` returns only when no callback runs any more; it is idempotent.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual void stop() = 0;
};

/// A tap on one output device's mix, mono. Released with the object.
class Tap {
 public:
  virtual ~Tap() = default;
  /// Throws AudioError.
  virtual std::string uid() = 0;
  /// The tap's stream format rate in Hz; throws AudioError.
  virtual double format_rate() = 0;
  /// Creates and starts the capture device; `proc` runs until `stop`. Throws AudioError.
  virtual std::unique_ptr<CaptureDevice> start(const AggregateDescription& description, IoProc proc, void* client) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  /// Every device; throws AudioError when the list cannot be read.
  virtual std::vector<DeviceEntry> devices() = 0;
  /// The default device's uid for a scope; empty when there is none; throws when unreadable.
  virtual std::optional<std::string> default_device(Scope scope) = 0;
  /// A tap on the output device with this uid; throws AudioError.
  virtual std::unique_ptr<Tap> create_tap(const std::string& output_uid) = 0;
  /// Starts the system's sound settings program without waiting for it; throws AudioError
  /// (with a text that says so) when there is none or it cannot be started.
  virtual void open_sound_settings() = 0;
};

/// The PulseAudio server named by PULSE_SERVER (or libpulse's default), as the client
/// `client_name` (what the server's clients list shows). Connects per call.
std::shared_ptr<AudioSystem> make_pulse_audio_system(const std::string& client_name);

}  // namespace platform::audio
