// The system-audio tap: `SpeakerInput` picks the output device and makes the tap;
// `SpeakerStream` runs the capture and hands samples one by one to a single async consumer.
// The capture's real-time callback (`proc` -> `process_audio_data`) only writes into a
// lock-free ring, updates atomics and wakes the consumer through a small guarded slot.
#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/audio/audio.h"

namespace pellaro {

constexpr std::size_t kSampleRingCapacity = 131072;
/// The ring holds at least this much audio at the device's rate, so a consumer stall that
/// 131072 samples absorb at 48 kHz is absorbed at 96 kHz too.
inline constexpr std::chrono::milliseconds kSampleRingMinDuration{2500};
/// 131072 samples, or 2.5 s at `rate` when that is more.
std::size_t sample_ring_capacity(std::uint32_t rate);
constexpr std::uint32_t kDropWarningAt = 25;
constexpr std::uint32_t kDropStopFrom = 51;
inline constexpr const char* kDropWarningLine = "Warning: Audio buffer experiencing drops - system may be overloaded";
inline constexpr const char* kDropStopLine = "Critical: Audio buffer overflow - capture stopping";

using SampleRing = boost::lockfree::spsc_queue<float>;

struct WakerState {
  std::mutex mutex;
  std::function<void()> waker;
  bool notified = false;
};

/// What the producer and the consumer share.
struct TapShared {
  explicit TapShared(std::uint32_t rate) : ring(sample_ring_capacity(rate)), current_sample_rate(rate) {}
  SampleRing ring;
  WakerState waker_state;
  std::atomic<std::uint32_t> current_sample_rate;
  std::atomic<std::uint32_t> consecutive_drops{0};
  /// Samples put into the ring so far (dropped ones not counted); the consumer takes them in
  /// that order, so the count it has taken says where it stands against this.
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<bool> should_stop{false};
  /// Why the server ended the capture; written once, before `lost` is set.
  std::string lost_reason;
  std::atomic<bool> lost{false};
};

/// Everything the real-time callback touches; its address is the callback's client data.
struct Ctx {
  double format_rate = 0;
  std::shared_ptr<TapShared> shared;
};

/// The sample sink of the callback: write what fits, count short writes, wake the consumer.
void process_audio_data(Ctx& ctx, std::span<const float> samples);
/// The callback itself (`client` is a Ctx*).
void proc(void* client, const platform::audio::IoCycle& cycle);

class SpeakerStream;

class SpeakerInput {
 public:
  /// `device_id` absent, empty or "default": the default output device. Throws
  /// platform::audio::AudioError; releases what it made.
  static SpeakerInput create(platform::audio::AudioSystem& system, const std::optional<std::string>& device_id);
  /// Starts the capture; consumes the input. Throws platform::audio::AudioError.
  static std::unique_ptr<SpeakerStream> stream(SpeakerInput input);

  const platform::audio::AggregateDescription& aggregate_description() const { return description_; }

 private:
  platform::audio::AggregateDescription description_;
  std::unique_ptr<platform::audio::Tap> tap_;
};

class SpeakerStream {
 public:
  /// Result of one wait for a sample.
  struct Next {
    enum class Kind { sample, timeout, ended } kind = Kind::ended;
    float value = 0;
  };

  ~SpeakerStream();  // the stop sequence
  SpeakerStream(const SpeakerStream&) = delete;
  SpeakerStream& operator=(const SpeakerStream&) = delete;

  std::uint32_t sample_rate() const { return shared_->current_sample_rate.load(std::memory_order_acquire); }
  /// Why the server ended this capture, when it did (the stream then ends too).
  std::optional<std::string> lost_reason() const {
    if (!shared_->lost.load(std::memory_order_acquire)) return std::nullopt;
    return shared_->lost_reason;
  }

  /// The next sample, or nullopt once the stream has ended (only after an overflow stop).
  /// An idle wait looks up every `idle_poll` so an abort is never missed.
  boost::asio::awaitable<std::optional<float>> next_sample(
      std::chrono::milliseconds idle_poll = std::chrono::milliseconds(1000));
  /// The next sample, or a timeout after `timeout` without one, or the end.
  boost::asio::awaitable<Next> next_sample_for(std::chrono::milliseconds timeout);

  /// Takes a sample that is already in the ring, without waiting.
  bool try_take(float& out) { return shared_->ring.pop(out); }

  /// One synchronous look: a sample, or pending (the waker stored), or ended.
  enum class Poll { ready, pending, ended };
  Poll poll(float& out, std::function<void()> waker);

  const std::shared_ptr<TapShared>& shared() const { return shared_; }

 private:
  friend class SpeakerInput;
  SpeakerStream() = default;

  std::unique_ptr<platform::audio::CaptureDevice> device_;
  std::unique_ptr<Ctx> ctx_;
  std::shared_ptr<TapShared> shared_;
  std::unique_ptr<platform::audio::Tap> tap_;
};

// A fresh random UUID in text form (the tap's device id, a recording's file name part).
std::string new_uuid_text();

}  // namespace pellaro
