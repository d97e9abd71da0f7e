/*
 * Captures the sound of an output device through a tap and hands it on, one sample at a time, to
 * one async consumer. Data flows from the callback `proc` through `process_audio_data` into the
 * ring in TapShared, and `poll` takes it out for `next_sample_for`. A consumer that finds the ring
 * empty leaves a waker in the shared state for the producer to take and call. Repeated overflow
 * and a lost capture both set `should_stop`, after which the consumer still drains the ring before
 * it sees the end.
 */
#include "speaker/tap.h"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <limits>

#include "shell/log.h"

namespace pellaro {

using platform::audio::AudioError;
using platform::audio::Scope;

namespace {

// Casting NaN or an out-of-range double to an integer is undefined, so both ends are caught first;
// the negated test sends NaN to 0 too. 44100.7 gives 44100.
std::uint32_t truncate_rate(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rate);
}

std::optional<std::string> default_output_or_none(platform::audio::AudioSystem& system) {
  try {
    return system.default_device(Scope::output);
  } catch (const AudioError&) {
    return std::nullopt;
  }
}

std::string find_output_device_by_uid(platform::audio::AudioSystem& system, const std::optional<std::string>& id) {
  if (!id || id->empty() || *id == "default") {
    auto uid = system.default_device(Scope::output);  // an unreadable default fails the input
    if (!uid) throw AudioError("No default output device found");
    return *uid;
  }
  try {
    for (const auto& device : system.devices()) {
      if (!device.output_buffers || *device.output_buffers == 0 || !device.uid) continue;
      if (*device.uid == *id) return *device.uid;
    }
    shell::log::error("[find_output_device_by_uid] No matching device found for UID: " + *id);
  } catch (const AudioError& e) {
    shell::log::error(std::string("[find_output_device_by_uid] Failed to get system devices: ") + e.what());
  }
  // A named device that is gone, or a device list that can't be read, doesn't fail the input: the
  // default output takes its place, and an error follows only if that can't be had either.
  auto fallback = default_output_or_none(system);
  if (!fallback) throw AudioError("No default output device found");
  return *fallback;
}

// One wait of the consumer: completed by the producer's wake, a timer, or cancellation,
// whichever comes first. The pending timer owns it, so an io_context that shuts down
// destroys a waiting consumer instead of leaking it.
class Wakeup : public std::enable_shared_from_this<Wakeup> {
 public:
  explicit Wakeup(boost::asio::any_io_executor ex) : ex_(ex), timer_(ex) {}

  // Any thread, the real-time one included.
  void wake() {
    boost::asio::post(ex_, [self = shared_from_this()] { self->finish({}, false); });
  }

  template <class Token>
  auto async_wait(std::chrono::milliseconds timeout, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, bool)>(
        [owner = shared_from_this(), timeout](auto handler) {
          // A completion posted under the lock may resume the waiter on another thread,
          // which destroys this initiation and may drop the last owner before the unlock:
          // the local reference keeps the mutex alive.
          const std::shared_ptr<Wakeup> self = owner;
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected())
            slot.assign([weak = std::weak_ptr<Wakeup>(self)](boost::asio::cancellation_type) {
              if (auto s = weak.lock()) s->finish(boost::asio::error::operation_aborted, false);
            });
          std::lock_guard lock(self->mutex_);
          self->handler_ = std::make_unique<HandlerImpl<decltype(handler)>>(std::move(handler));
          // A wake that came before this point was kept in `early_`, so the wait completes at once
          // and no timer is started.
          if (self->early_) {
            self->complete_locked(self->early_->first, self->early_->second);
            return;
          }
          self->timer_.expires_after(timeout);
          self->timer_.async_wait([self](boost::system::error_code ec) {
            // Cancelling the timer also runs this handler, with an error, so only a real expiry
            // counts as a timeout.
            if (!ec) self->finish({}, true);
          });
        },
        token);
  }

 private:
  // Wake, timer and cancellation meet here under the lock. The first to find a stored handler
  // wins, and `done_` makes the later ones do nothing.
  void finish(boost::system::error_code ec, bool timed_out) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    if (!handler_) {  // woken before the wait was set up
      if (!early_) early_ = std::make_pair(ec, timed_out);
      return;
    }
    timer_.cancel();
    complete_locked(ec, timed_out);
  }

  void complete_locked(boost::system::error_code ec, bool timed_out) {
    done_ = true;
    std::exchange(handler_, nullptr)->complete(ec, timed_out);
  }

  struct HandlerBase {
    virtual ~HandlerBase() = default;
    virtual void complete(boost::system::error_code ec, bool timed_out) = 0;
  };
  template <class H>
  struct HandlerImpl : HandlerBase {
    explicit HandlerImpl(H h) : handler(std::move(h)) {}
    void complete(boost::system::error_code ec, bool timed_out) override {
      auto ex = boost::asio::get_associated_executor(handler);
      // Posting rather than calling keeps the waiter's code from running inside `complete_locked`,
      // where `mutex_` is still held.
      boost::asio::post(ex, [h = std::move(handler), ec, timed_out]() mutable { std::move(h)(ec, timed_out); });
    }
    H handler;
  };

  boost::asio::any_io_executor ex_;
  std::mutex mutex_;
  boost::asio::steady_timer timer_;
  std::unique_ptr<HandlerBase> handler_;
  bool done_ = false;
  std::optional<std::pair<boost::system::error_code, bool>> early_;
};

}  // namespace

// Worked in 64 bits, since a very high rate times 2500 would overflow 32, and rounded up. 48000 Hz
// needs 120000 samples, so 131072 stands; 96000 Hz needs 240000, which wins.
std::size_t sample_ring_capacity(std::uint32_t rate) {
  std::uint64_t for_time = (std::uint64_t{rate} * kSampleRingMinDuration.count() + 999) / 1000;
  return static_cast<std::size_t>(std::max<std::uint64_t>(kSampleRingCapacity, for_time));
}

void process_audio_data(Ctx& ctx, std::span<const float> samples) {
  TapShared& s = *ctx.shared;
  std::size_t written = s.ring.push(samples.data(), samples.size());
  s.delivered.fetch_add(written, std::memory_order_release);
  if (written == samples.size()) {
    s.consecutive_drops.store(0, std::memory_order_relaxed);
  } else {
    // Counts short writes in a row, not lost samples: the 25th warns, the 26th to 50th pass
    // quietly, and from the 51st on the capture is told to stop. One full write resets the count.
    std::uint32_t n = s.consecutive_drops.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (n == kDropWarningAt) {
      shell::eprintln(kDropWarningLine);
    } else if (n >= kDropStopFrom) {
      shell::eprintln(kDropStopLine);
      s.should_stop.store(true, std::memory_order_release);
      return;
    }
  }
  std::function<void()> waker;
  {
    std::lock_guard lock(s.waker_state.mutex);
    // When set, the producer has already signalled since the last pending `poll`, so a burst of
    // callbacks wakes the consumer once.
    if (s.waker_state.notified) return;
    s.waker_state.notified = true;
    waker = std::move(s.waker_state.waker);
    s.waker_state.waker = nullptr;
  }
  if (waker) waker();
}

// The capture is over for good: the consumer gets what is left in the ring, then the end.
void end_lost_capture(TapShared& s, const char* reason) {
  // Only the first loss is recorded. Once `lost` is set, other threads read `lost_reason` without
  // a lock, so the string must not change again.
  if (s.lost.load(std::memory_order_acquire)) return;
  s.lost_reason = reason;
  // `lost` goes before `should_stop`, so a consumer that sees the end because of this loss can
  // already read the reason.
  s.lost.store(true, std::memory_order_release);
  s.should_stop.store(true, std::memory_order_release);
  std::function<void()> waker;
  {
    std::lock_guard lock(s.waker_state.mutex);
    s.waker_state.notified = true;
    waker = std::move(s.waker_state.waker);
    s.waker_state.waker = nullptr;
  }
  if (waker) waker();
}

void proc(void* client, const platform::audio::IoCycle& cycle) {
  auto& ctx = *static_cast<Ctx*>(client);
  if (cycle.lost) {
    end_lost_capture(*ctx.shared, cycle.lost);
    return;
  }
  // The rate is refreshed before the cycle's samples go in; the tap's format rate stands in when
  // the cycle carries no actual one.
  ctx.shared->current_sample_rate.store(truncate_rate(cycle.actual_rate.value_or(ctx.format_rate)),
                                        std::memory_order_release);
  if (!cycle.samples.empty()) process_audio_data(ctx, cycle.samples);
}

SpeakerInput SpeakerInput::create(platform::audio::AudioSystem& system, const std::optional<std::string>& device_id) {
  std::string output = find_output_device_by_uid(system, device_id);
  SpeakerInput input;
  input.tap_ = system.create_tap(output);
  std::string tap_uid = input.tap_->uid();  // a failure releases the tap with `input`
  auto& d = input.description_;
  d.is_private = true;
  d.stacked = false;
  d.tap_auto_start = true;
  d.name = "system-audio-tap";
  d.main_sub_device = output;
  d.uid = new_uuid_text();
  d.sub_devices = {output};
  d.taps = {tap_uid};
  return input;
}

std::unique_ptr<SpeakerStream> SpeakerInput::stream(SpeakerInput input) {
  double format_rate = input.tap_->format_rate();
  std::unique_ptr<SpeakerStream> stream(new SpeakerStream());
  stream->shared_ = std::make_shared<TapShared>(truncate_rate(format_rate));
  stream->ctx_ = std::make_unique<Ctx>(Ctx{format_rate, stream->shared_});
  // The callback may run as soon as the device starts, so the shared state and the context it
  // points to are built first.
  stream->device_ = input.tap_->start(input.description_, &proc, stream->ctx_.get());
  stream->tap_ = std::move(input.tap_);
  return stream;
}

SpeakerStream::~SpeakerStream() {
  if (shared_) shared_->should_stop.store(true, std::memory_order_release);
  // The device stops before the context goes, so the callback never sees a freed Ctx.
  if (device_) device_->stop();
  device_.reset();
  ctx_.reset();
  tap_.reset();
  if (shared_) {
    std::lock_guard lock(shared_->waker_state.mutex);
    shared_->waker_state.waker = nullptr;
  }
  shared_.reset();
}

SpeakerStream::Poll SpeakerStream::poll(float& out, std::function<void()> waker) {
  if (shared_->ring.pop(out)) return Poll::ready;
  if (!shared_->should_stop.load(std::memory_order_acquire)) {
    std::lock_guard lock(shared_->waker_state.mutex);
    // Clearing `notified` along with storing the waker lets the producer's next write call it.
    shared_->waker_state.notified = false;
    shared_->waker_state.waker = std::move(waker);
    return Poll::pending;
  }
  // Samples may have gone in between the first look and the stop flag, so look once more. With 3
  // left in the ring and no more coming, three polls give ready and the fourth gives ended.
  if (shared_->ring.pop(out)) return Poll::ready;
  return Poll::ended;
}

boost::asio::awaitable<SpeakerStream::Next> SpeakerStream::next_sample_for(std::chrono::milliseconds timeout) {
  auto ex = co_await boost::asio::this_coro::executor;
  for (;;) {
    // A Wakeup serves one wait, so each round makes its own. The stored waker holds it weakly, so
    // one left from an earlier round does nothing once that object is gone.
    auto wake = std::make_shared<Wakeup>(ex);
    float value = 0;
    auto p = poll(value, [weak = std::weak_ptr<Wakeup>(wake)] {
      if (auto w = weak.lock()) w->wake();
    });
    if (p == Poll::ready) co_return Next{Next::Kind::sample, value};
    if (p == Poll::ended) co_return Next{Next::Kind::ended, 0};
    // A run written between the empty look and storing the waker found `notified` still
    // set and woke nobody: look again rather than sleep on it.
    if (shared_->ring.read_available() > 0 || shared_->should_stop.load(std::memory_order_acquire)) continue;
    // Cancellation leaves this wait as an exception. A wake only means look again, and if the ring
    // is empty once more the full timeout starts anew.
    bool timed_out = co_await wake->async_wait(timeout, boost::asio::use_awaitable);
    if (timed_out) co_return Next{Next::Kind::timeout, 0};
  }
}

// Timeouts are swallowed and the wait begins again, so nullopt means the end and not a quiet
// spell.
boost::asio::awaitable<std::optional<float>> SpeakerStream::next_sample(std::chrono::milliseconds idle_poll) {
  for (;;) {
    auto next = co_await next_sample_for(idle_poll);
    if (next.kind == Next::Kind::sample) co_return next.value;
    if (next.kind == Next::Kind::ended) co_return std::nullopt;
  }
}

std::string new_uuid_text() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

}  // namespace pellaro
