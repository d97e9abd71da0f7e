/*
 * Plays a sound server in memory, so a test can decide what each call returns and when audio
 * arrives. A tap made by create_tap starts a FakeCapture, which the system keeps in a list while
 * the caller receives a separate handle to it. The test then drives the newest capture through
 * feed, or a particular one through cycle and lose. One mutex guards the script, the counters and
 * the capture list, and each capture has its own mutex for its callback. Taps and handles refer
 * back to the system, so it must outlive them.
 */
#include "platform/audio/fake/fake_audio.h"

namespace platform::audio {

// The callback runs with mutex_ held, so it must not call back into this capture. The text behind
// last.lost belongs to the caller's string and is valid only during the call. live_captures_ does
// not fall here; that waits until the owner stops or drops its handle.
void FakeCapture::lose(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  IoCycle last{std::nullopt, {}};
  last.lost = reason.c_str();
  proc_(client_, last);
  stopped_ = true;
}

void FakeCapture::cycle(std::span<const float> samples, std::optional<double> rate) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  proc_(client_, IoCycle{rate, samples});
}

void FakeCapture::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

bool FakeCapture::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// What the capture module owns: stopping or dropping it counts the capture as gone.
class FakeCaptureHandle : public CaptureDevice {
 public:
  FakeCaptureHandle(FakeAudioSystem& system, std::shared_ptr<FakeCapture> capture)
      : system_(system), capture_(std::move(capture)) {}
  ~FakeCaptureHandle() override { stop(); }
  void stop() override {
    // Makes the count fall once even though the destructor calls stop again.
    if (done_) return;
    done_ = true;
    // Runs before the system's lock is taken, because it may wait for a callback and that callback
    // may itself be asking the system something.
    capture_->stop();
    std::lock_guard lock(system_.mutex_);
    --system_.live_captures_;
    system_.changed_.notify_all();
  }

 private:
  FakeAudioSystem& system_;
  std::shared_ptr<FakeCapture> capture_;
  bool done_ = false;
};

class FakeTap : public Tap {
 public:
  FakeTap(FakeAudioSystem& system, std::string output) : system_(system), output_(std::move(output)) {}
  ~FakeTap() override {
    std::lock_guard lock(system_.mutex_);
    --system_.live_taps_;
  }
  std::string uid() override {
    std::lock_guard lock(system_.mutex_);
    if (system_.script_.tap_uid_error) throw AudioError(*system_.script_.tap_uid_error);
    return output_ + ".monitor";
  }
  double format_rate() override {
    std::lock_guard lock(system_.mutex_);
    if (system_.script_.format_error) throw AudioError(*system_.script_.format_error);
    auto it = system_.script_.rates.find(output_);
    return it == system_.script_.rates.end() ? 48000.0 : it->second;
  }
  std::unique_ptr<CaptureDevice> start(const AggregateDescription& d, IoProc proc, void* client) override {
    std::lock_guard lock(system_.mutex_);
    // The scripted failure comes before any bookkeeping, so a failed start leaves the list and the
    // count as they were.
    if (system_.script_.start_error) throw AudioError(*system_.script_.start_error);
    auto capture = std::make_shared<FakeCapture>(d, proc, client);
    system_.captures_.push_back(capture);
    ++system_.live_captures_;
    system_.changed_.notify_all();
    return std::make_unique<FakeCaptureHandle>(system_, capture);
  }

 private:
  FakeAudioSystem& system_;
  std::string output_;
};

FakeAudioSystem::FakeAudioSystem() {
  script_.devices = {DeviceEntry{"fake-out", "Fake Output", 0, 1}, DeviceEntry{"fake-in", "Fake Input", 1, 0}};
  script_.default_output = "fake-out";
  script_.default_input = "fake-in";
}

void FakeAudioSystem::script(const std::function<void(Script&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(script_);
}

// The hook is copied out and run unlocked, so it may call script itself. Callers take the lock
// only afterwards, so a hook that sets devices_error makes that same devices call throw.
void FakeAudioSystem::server_call() {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    hook = script_.on_server_call;
  }
  if (hook) hook();
}

std::vector<DeviceEntry> FakeAudioSystem::devices() {
  server_call();
  std::lock_guard lock(mutex_);
  // Counted before the error check, so failed reads are included.
  ++list_reads_;
  if (script_.devices_error) throw AudioError(*script_.devices_error);
  return script_.devices;
}

std::optional<std::string> FakeAudioSystem::default_device(Scope scope) {
  server_call();
  std::lock_guard lock(mutex_);
  const auto& error = scope == Scope::input ? script_.default_input_error : script_.default_output_error;
  if (error) throw AudioError(*error);
  return scope == Scope::input ? script_.default_input : script_.default_output;
}

std::unique_ptr<Tap> FakeAudioSystem::create_tap(const std::string& output_uid) {
  server_call();
  std::lock_guard lock(mutex_);
  if (script_.tap_error) throw AudioError(*script_.tap_error);
  // Reached only on success, so a failed create_tap leaves no trace here. The count raised next is
  // lowered by the tap's destructor.
  tapped_.push_back(output_uid);
  ++live_taps_;
  return std::make_unique<FakeTap>(*this, output_uid);
}

void FakeAudioSystem::open_sound_settings() {
  std::lock_guard lock(mutex_);
  if (script_.settings_error) throw AudioError(*script_.settings_error);
  ++settings_opened_;
}

int FakeAudioSystem::device_list_reads() const {
  std::lock_guard lock(mutex_);
  return list_reads_;
}
int FakeAudioSystem::live_taps() const {
  std::lock_guard lock(mutex_);
  return live_taps_;
}
int FakeAudioSystem::live_captures() const {
  std::lock_guard lock(mutex_);
  return live_captures_;
}
int FakeAudioSystem::settings_opened() const {
  std::lock_guard lock(mutex_);
  return settings_opened_;
}
std::vector<std::string> FakeAudioSystem::tapped_outputs() const {
  std::lock_guard lock(mutex_);
  return tapped_;
}
std::size_t FakeAudioSystem::captures_started() const {
  std::lock_guard lock(mutex_);
  return captures_.size();
}

// Pass the captures_started value read before the action under test. The list never shrinks, so
// with `after` 0 and two captures started the second is returned. A timeout gives nullptr.
std::shared_ptr<FakeCapture> FakeAudioSystem::wait_capture(std::size_t after, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return captures_.size() > after; })) return nullptr;
  return captures_.back();
}

// The lock is released before the cycles run, so the callback may query this object. If the newest
// capture has stopped, its cycles do nothing and no earlier one is tried.
void FakeAudioSystem::feed(std::span<const float> samples, std::size_t per_cycle) {
  std::shared_ptr<FakeCapture> capture;
  std::optional<double> rate;
  {
    std::lock_guard lock(mutex_);
    if (captures_.empty()) return;
    capture = captures_.back();
    if (script_.actual_rate > 0) {
      rate = script_.actual_rate;
    } else {
      auto it = script_.rates.find(capture->description().main_sub_device);
      rate = it == script_.rates.end() ? 48000.0 : it->second;
    }
  }
  // The last cycle may be short: 1000 samples at 480 per cycle go out as 480, 480 and 40.
  // per_cycle must be above zero for the loop to advance.
  for (std::size_t i = 0; i < samples.size(); i += per_cycle)
    capture->cycle(samples.subspan(i, std::min(per_cycle, samples.size() - i)), rate);
}

}  // namespace platform::audio
