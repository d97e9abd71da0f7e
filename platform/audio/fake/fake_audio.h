// A scripted sound server for tests: devices, defaults, tap rates and failures are set by
// the test; a started capture is fed by the test, which plays the real-time thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/audio/audio.h"

namespace platform::audio {

class FakeCapture : public CaptureDevice {
 public:
  FakeCapture(AggregateDescription d, IoProc proc, void* client)
      : description_(std::move(d)), proc_(proc), client_(client) {}
  /// One IO cycle; ignored once stopped. `rate` empty: the device's rate is unreadable.
  void cycle(std::span<const float> samples, std::optional<double> rate);
  /// The server ends the capture (a removed device, a server that went away).
  void lose(const std::string& reason);
  void stop() override;
  bool stopped() const;
  const AggregateDescription& description() const { return description_; }

 private:
  AggregateDescription description_;
  mutable std::mutex mutex_;  // held across a cycle, so stop waits for a running one
  IoProc proc_;
  void* client_;
  bool stopped_ = false;
};

class FakeAudioSystem : public AudioSystem {
 public:
  struct Script {
    std::vector<DeviceEntry> devices;
    std::optional<std::string> default_input;
    std::optional<std::string> default_output;
    std::optional<std::string> devices_error;
    std::optional<std::string> default_input_error;
    std::optional<std::string> default_output_error;
    std::optional<std::string> tap_error;      // create_tap fails
    std::optional<std::string> tap_uid_error;  // Tap::uid fails
    std::optional<std::string> format_error;   // Tap::format_rate fails
    std::optional<std::string> start_error;    // Tap::start fails
    std::map<std::string, double> rates;       // tap format rate per output uid; 48000 otherwise
    double actual_rate = 0;                    // rate reported per cycle by feed(); 0: the format rate
    std::optional<std::string> settings_error;
    /// Called (without the fake's lock) at the start of every device-list, default-device
    /// and tap call: where a real server would be asked.
    std::function<void()> on_server_call;
  };

  /// One output device "fake-out" ("Fake Output", default) and one input "fake-in".
  FakeAudioSystem();

  void script(const std::function<void(Script&)>& edit);

  std::vector<DeviceEntry> devices() override;
  std::optional<std::string> default_device(Scope scope) override;
  std::unique_ptr<Tap> create_tap(const std::string& output_uid) override;
  void open_sound_settings() override;

  // Observations
  int device_list_reads() const;
  int live_taps() const;
  int live_captures() const;
  int settings_opened() const;
  std::vector<std::string> tapped_outputs() const;  // uid of every tap made, in order
  /// The newest capture started, waiting up to `timeout` for one newer than `after` captures.
  std::shared_ptr<FakeCapture> wait_capture(std::size_t after,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(5));
  std::size_t captures_started() const;

  /// Feeds `samples` to the newest running capture in cycles of `per_cycle`.
  void feed(std::span<const float> samples, std::size_t per_cycle = 480);

 private:
  friend class FakeTap;
  friend class FakeCaptureHandle;
  void server_call();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  int list_reads_ = 0, live_taps_ = 0, live_captures_ = 0, settings_opened_ = 0;
  std::vector<std::string> tapped_;
  std::vector<std::shared_ptr<FakeCapture>> captures_;
};

}  // namespace platform::audio
