#include "speaker/capture.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>
#include <deque>
#include <limits>

#include "shell/log.h"
#include "speaker/continuous.h"
#include "speaker/vad.h"
#include "speaker/wav.h"
#include "stt_streaming/wire.h"

namespace pellaro {

namespace {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Frame = std::vector<std::uint8_t>;

[[noreturn]] void throw_aborted() {
  throw boost::system::system_error(boost::asio::error::operation_aborted, "capture aborted");
}

Frame to_frame(std::span<const float> samples, std::uint32_t rate) { return resample_to_16khz_i16_le(samples, rate); }

// The transcription session of one segment (or one recording). The capture never waits
// on it: frames queue here until the session exists and are then handed over in order,
// waiting for room, so none of them is lost; an end or cancel asked for meanwhile is
// carried out when it does; and the end or cancel of an open session is queued by a task
// of its own, so a backend that stops taking data never holds up the capture or its stop.
// Lives on the capture's strand.
class SegmentLink : public std::enable_shared_from_this<SegmentLink> {
 public:
  using FailureFn = std::function<void(const std::string&)>;
  using ReadyFn = std::function<void()>;

  static std::shared_ptr<SegmentLink> start(shell::App& app, const Strand& strand, const SessionStarter& starter,
                                            std::string token, std::string id, std::string mode, ReadyFn on_ready,
                                            FailureFn on_failure) {
    auto link = std::make_shared<SegmentLink>(strand);
    link->on_ready_ = std::move(on_ready);
    link->on_failure_ = std::move(on_failure);
    boost::asio::co_spawn(strand, open(link, &app, starter, std::move(token), std::move(id), std::move(mode)),
                          shell::LogTaskError{});
    return link;
  }

  explicit SegmentLink(Strand strand) : strand_(std::move(strand)) {}

  bool ready() const { return state_ == State::ready; }
  bool failed() const { return state_ == State::failed; }

  void send(Frame frame) {
    if (state_ == State::ready)
      session_->try_send_frame(std::move(frame));  // a full or closed queue drops it
    else if (state_ == State::starting && finish_ == Finish::none)
      pending_.push_back(std::move(frame));
  }

  /// Queues the end (or cancel) without waiting for room in the session's queue.
  void end() { close(Finish::end); }
  void cancel() { close(Finish::cancel); }

  /// The capture is gone: a session that arrives later is dropped at once.
  void abandon() {
    abandoned_ = true;
    pending_.clear();
    session_.reset();
  }

 private:
  enum class State { starting, ready, failed, done };
  enum class Finish { none, end, cancel };

  static boost::asio::awaitable<void> open(std::shared_ptr<SegmentLink> self, shell::App* app, SessionStarter starter,
                                           std::string token, std::string id, std::string mode) {
    std::unique_ptr<SegmentSession> session;
    std::string error;
    try {
      session = co_await starter(*app, std::move(token), std::move(id), std::move(mode));
      if (!session) error = "no session";
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!session) {
      self->state_ = State::failed;
      self->pending_.clear();
      if (!self->abandoned_ && self->on_failure_) self->on_failure_(error);
      co_return;
    }
    if (self->abandoned_) co_return;  // dropping it closes its queue
    if (self->on_ready_) self->on_ready_();
    // What was held during the connect can be more than the queue takes at once: hand it
    // over waiting for room. Frames captured meanwhile join the back of the line.
    while (!self->pending_.empty()) {
      Frame frame = std::move(self->pending_.front());
      self->pending_.pop_front();
      bool queued = co_await session->send_frame(std::move(frame));
      if (self->abandoned_) co_return;
      if (!queued) self->pending_.clear();  // the session ended on its own and said so
    }
    if (self->finish_ == Finish::none) {
      self->session_ = std::move(session);
      self->state_ = State::ready;
      co_return;
    }
    self->state_ = State::done;
    co_await finish(std::move(session), self->finish_);
  }

  static boost::asio::awaitable<void> finish(std::unique_ptr<SegmentSession> session, Finish how) {
    if (how == Finish::end)
      co_await session->end();
    else
      co_await session->cancel();
  }

  void close(Finish how) {
    if (state_ == State::starting) {
      if (finish_ == Finish::none) finish_ = how;
      return;
    }
    if (state_ != State::ready) return;
    state_ = State::done;
    boost::asio::co_spawn(strand_, finish(std::move(session_), how), shell::LogTaskError{});
  }

  Strand strand_;
  State state_ = State::starting;
  Finish finish_ = Finish::none;
  bool abandoned_ = false;
  std::unique_ptr<SegmentSession> session_;
  std::deque<Frame> pending_;
  ReadyFn on_ready_;
  FailureFn on_failure_;
};

// A capture the server ended (device removed, server gone) is reported, not left silent.
void report_lost_capture(shell::App& app, const SpeakerStream& stream) {
  auto reason = stream.lost_reason();
  if (!reason) return;
  std::string text = "System audio capture lost: " + *reason;
  shell::log::error(text);
  app.emit("audio-encoding-error", text);
}

boost::asio::awaitable<void> capture_main(shell::App* app, std::shared_ptr<CaptureTask> task, CaptureInputs in) {
  try {
    if (!task->aborted()) {
      if (in.config.enabled)
        co_await run_vad_capture(*app, *task, in);
      else
        co_await run_continuous_capture(*app, *task, in);
    }
  } catch (const std::exception& e) {
    if (!task->aborted()) shell::log::error(std::string("Capture task failed: ") + e.what());
  }
  in.stream.reset();  // the capture stops before the slot is free for the next one
  auto lock = app->state<AudioState>().capture_task.lock();
  task->finished = true;
  if (!lock.was_poisoned() && *lock == task) lock->reset();
}

}  // namespace

void CaptureTask::abort() {
  aborted_.store(true, std::memory_order_release);
  boost::asio::post(strand,
                    [self = shared_from_this()] { self->signal.emit(boost::asio::cancellation_type::terminal); });
}

void spawn_capture_task(shell::App& app, std::shared_ptr<CaptureTask> task, CaptureInputs inputs) {
  auto strand = task->strand;
  auto slot = task->signal.slot();
  // The spawned coroutine uses the signal's slot until its completion handler runs, which
  // can be a strand turn after capture_main has returned and dropped its reference (a
  // capture that never waited): the handler keeps the task, and so the signal, alive.
  auto done = [keep = task](std::exception_ptr error) noexcept { shell::LogTaskError{}(error); };
  boost::asio::co_spawn(strand, capture_main(&app, std::move(task), std::move(inputs)),
                        boost::asio::bind_cancellation_slot(slot, std::move(done)));
}

boost::asio::awaitable<void> run_vad_capture(shell::App& app, CaptureTask& task, CaptureInputs& in) {
  SpeakerStream& stream = *in.stream;
  const std::uint32_t rate = in.sample_rate;
  VadSegmenter segmenter(in.config, rate);
  std::vector<VadEvent> events;
  std::shared_ptr<SegmentLink> link;
  try {
    for (;;) {
      float sample = 0;
      if (!stream.try_take(sample)) {
        auto next = co_await stream.next_sample(in.deps.timings.idle_poll);
        if (task.aborted()) throw_aborted();
        if (!next) {
          // Stream end: the open segment goes without an event.
          if (link) link->cancel();
          report_lost_capture(app, stream);
          co_return;
        }
        sample = *next;
      } else if (task.aborted()) {
        throw_aborted();
      }
      segmenter.push(sample, events);
      for (auto& ev : events) {
        switch (ev.kind) {
          case VadEvent::Kind::speech_start:
            app.emit("speech-start", nullptr);
            if (in.streaming) {
              std::string id = in.streaming->session_id + "-" + new_uuid_text();
              link = SegmentLink::start(app, task.strand, in.deps.start_session, in.streaming->access_token, id,
                                        in.streaming->capture_mode, nullptr,
                                        [&app, weak = task.weak_from_this()](const std::string& error) {
                                          auto t = weak.lock();
                                          if (t && t->aborted()) return;
                                          shell::log::error("Failed to start STT stream session: " + error);
                                          app.emit("audio-encoding-error", error);
                                        });
              if (!ev.samples.empty()) link->send(to_frame(ev.samples, rate));
            }
            break;
          case VadEvent::Kind::frame:
            if (link) link->send(to_frame(ev.samples, rate));
            break;
          case VadEvent::Kind::accepted:
          case VadEvent::Kind::cut:
            if (link) {
              std::exchange(link, nullptr)->end();
            } else if (!in.streaming) {
              auto clip = normalize_audio_level(ev.samples, 0.1f);
              if (auto error = emit_speech_detected(app, rate, clip)) {
                shell::log::error("Failed to emit speech audio: " + *error);
                app.emit("audio-encoding-error", *error);
              }
            }
            break;
          case VadEvent::Kind::discarded:
            if (link) {
              std::exchange(link, nullptr)->cancel();
            }
            app.emit("speech-discarded", "Audio too short (likely background noise)");
            break;
        }
      }
      events.clear();
    }
  } catch (...) {
    if (link) link->abandon();
    throw;
  }
}

namespace {
std::string fields(std::initializer_list<std::pair<const char*, std::string>> kv) {
  std::string out;
  for (const auto& [k, v] : kv) out += std::string(" ") + k + "=" + v;
  return out;
}
const char* yes_no(bool b) { return b ? "true" : "false"; }
}  // namespace

boost::asio::awaitable<void> run_continuous_capture(shell::App& app, CaptureTask& task, CaptureInputs& in) {
  SpeakerStream& stream = *in.stream;
  const std::uint32_t rate = in.sample_rate;
  const std::uint64_t max_secs = in.config.max_recording_duration_secs;
  ContinuousRecorder recorder(rate, max_secs);
  const auto started = in.deps.now();
  // A stop keeps every sample the device delivered before it, also those the loop has not
  // taken yet (it can lag behind on a busy machine), and none delivered after it. A cancel
  // ends at once.
  constexpr std::uint64_t kNotStopped = std::numeric_limits<std::uint64_t>::max();
  auto stop_at = std::make_shared<std::atomic<std::uint64_t>>(kNotStopped);
  auto cancel_requested = std::make_shared<std::atomic<bool>>(false);
  auto stop_id = app.listen("manual-stop-continuous", [stop_at, shared = stream.shared()](const shell::json&) {
    std::uint64_t unset = kNotStopped;
    stop_at->compare_exchange_strong(unset, shared->delivered.load(std::memory_order_acquire),
                                     std::memory_order_acq_rel);
  });
  auto cancel_id = app.listen("cancel-continuous", [cancel_requested](const shell::json&) {
    cancel_requested->store(true, std::memory_order_release);
  });
  std::uint64_t taken = 0;
  auto stopped = [&] { return taken >= stop_at->load(std::memory_order_acquire); };
  auto cancelled_now = [&] { return cancel_requested->load(std::memory_order_acquire); };

  std::shared_ptr<SegmentLink> link;
  if (in.streaming) {
    const auto& o = *in.streaming;
    std::string ids = fields({{"session_id", o.session_id}, {"capture_mode", o.capture_mode}});
    shell::log::info("[Listen PTT] starting STT stream session" + ids);
    link = SegmentLink::start(
        app, task.strand, in.deps.start_session, o.access_token, o.session_id, o.capture_mode,
        [ids] { shell::log::info("[Listen PTT] STT stream session started" + ids); },
        [&app, ids, weak = task.weak_from_this()](const std::string& error) {
          auto t = weak.lock();
          if (t && t->aborted()) return;
          shell::log::error("[Listen PTT] failed to start STT stream session" + ids + fields({{"error", error}}));
          app.emit("audio-encoding-error", error);
        });
  } else {
    shell::log::info("[Listen PTT] starting without streaming STT session");
  }
  app.emit("continuous-recording-start", max_secs);

  try {
    while (!cancelled_now() && !stopped()) {
      float sample = 0;
      if (!stream.try_take(sample)) {
        auto next = co_await stream.next_sample_for(in.deps.timings.continuous_poll);
        if (task.aborted()) throw_aborted();
        // A timeout can come with samples already in the ring (the strand was busy): the loop
        // takes them. A stop ends it once all it keeps were taken.
        if (next.kind == SpeakerStream::Next::Kind::timeout) continue;
        if (next.kind == SpeakerStream::Next::Kind::ended) {
          shell::log::warn("Audio stream ended unexpectedly");
          report_lost_capture(app, stream);
          break;
        }
        sample = next.value;
      } else if (task.aborted()) {
        throw_aborted();
      }
      // A sample delivered after the request is not kept.
      if (cancelled_now() || stopped()) break;
      ++taken;
      auto step = recorder.append(sample);
      auto elapsed = in.deps.now() - started;
      if (step.whole_second) {
        app.emit("recording-progress",
                 static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
        if (link) link->send(to_frame(step.second, rate));
      }
      if (step.reached_max) break;
      if (elapsed >= std::chrono::seconds(max_secs)) break;
    }
  } catch (...) {
    app.unlisten(stop_id);
    app.unlisten(cancel_id);
    if (link) link->abandon();
    throw;
  }

  app.unlisten(stop_id);
  app.unlisten(cancel_id);
  const bool cancelled = cancel_requested->load(std::memory_order_acquire);
  const bool session_alive = link && !link->failed();
  shell::log::info("[Listen PTT] capture loop stopped" +
                   fields({{"sample_count", std::to_string(recorder.size())},
                           {"was_cancelled", yes_no(cancelled)},
                           {"has_stream_session", yes_no(link && link->ready())},
                           {"streaming_requested", yes_no(in.streaming.has_value())}}));
  if (session_alive) {
    if (cancelled) {
      shell::log::info("[Listen PTT] cancelling STT stream session");
      link->cancel();
    } else {
      auto rest = recorder.remainder();
      if (!rest.empty()) link->send(to_frame(rest, rate));
      shell::log::info("[Listen PTT] ending STT stream session" +
                       fields({{"residual_samples", std::to_string(rest.size())}}));
      link->end();
    }
  } else if (!cancelled && !in.streaming) {
    if (recorder.empty()) {
      shell::log::warn("No audio captured in continuous mode");
      app.emit("audio-encoding-error", "No audio recorded");
    } else {
      auto gated = apply_noise_gate(recorder.samples(), in.config.noise_gate_threshold);
      auto clip = normalize_audio_level(gated, 0.1f);
      if (auto error = emit_speech_detected(app, rate, clip)) {
        shell::log::error("Failed to encode continuous audio: " + *error);
        app.emit("audio-encoding-error", *error);
      }
    }
  } else if (!cancelled) {
    shell::log::warn("[Listen PTT] streaming was requested but no STT session was active at stop");
  }
  app.emit("continuous-recording-stopped", nullptr);
}

}  // namespace pellaro
