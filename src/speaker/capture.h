// The capture task: one per running capture, on its own strand of the runtime. It runs the
// voice-activity capture or the continuous recording to their end, then frees its slot in
// `AudioState`. `stop_system_audio_capture` aborts it through its handle.
#pragma once
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>

#include "shell/app.h"
#include "speaker/state.h"
#include "speaker/tap.h"

namespace pellaro {

struct CaptureTask : std::enable_shared_from_this<CaptureTask> {
  explicit CaptureTask(boost::asio::io_context& io) : strand(boost::asio::make_strand(io)) {}
  /// Ends the task at its next wait (any thread). Nothing more is sent by it.
  void abort();
  bool aborted() const { return aborted_.load(std::memory_order_acquire); }

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::cancellation_signal signal;  // used on the strand only
  bool finished = false;                    // under AudioState::capture_task's lock

 private:
  std::atomic<bool> aborted_{false};
};

struct CaptureInputs {
  std::unique_ptr<SpeakerStream> stream;
  std::uint32_t sample_rate = 0;
  VadConfig config;
  std::optional<StreamingOptions> streaming;
  AudioDeps deps;
};

/// Starts `task` with the inputs; it clears `AudioState::capture_task` when it ends, if
/// the slot still holds it.
void spawn_capture_task(shell::App& app, std::shared_ptr<CaptureTask> task, CaptureInputs inputs);

boost::asio::awaitable<void> run_vad_capture(shell::App& app, CaptureTask& task, CaptureInputs& in);
boost::asio::awaitable<void> run_continuous_capture(shell::App& app, CaptureTask& task, CaptureInputs& in);

}  // namespace pellaro
