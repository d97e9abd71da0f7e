/*
 * Answers the pages' audio commands: listing devices, probing system audio, starting and stopping
 * a capture, and reading or replacing the voice-activity settings. The task slot, the capturing
 * flag and the settings live in `AudioState`; apart from the clean-up of a failed start, they are
 * reached through `locked`, which turns a poisoned lock into a command error. A start reserves the
 * slot first, then opens the stream and hands it to a `CaptureTask`. A stop empties the slot,
 * aborts the task it held, and clears the flag after a pause.
 */
#include "speaker/commands.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "shell/log.h"
#include "speaker/capture.h"
#include "speaker/devices.h"
#include "speaker/state.h"
#include "speaker/tap.h"

namespace pellaro {

using platform::audio::AudioError;
using platform::audio::Scope;

namespace {

constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// Runs `f` (which must not throw) under the lock; a poisoned lock fails with `failure`.
// Nothing is thrown while the lock is held, so a refusal never poisons it.
template <class T, class F>
auto locked(Guarded<T>& guarded, const char* failure, F&& f) {
  {
    // `f` builds its result while the lock is still held, and the plain `auto` return type hands
    // it back by value, so a `VadConfig` read this way stays valid after the unlock.
    auto lock = guarded.lock();
    if (!lock.was_poisoned()) return f(*lock);
  }
  throw shell::Error(std::string(failure) + kPoisoned);
}

// The timer lives in the coroutine frame and so outlasts the wait; the coroutine is suspended
// meanwhile and blocks no thread.
boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// A failed send is dropped, so it neither undoes a start nor turns a finished stop into an error.
void emit_quiet(shell::App& app, const std::string& name, const shell::json& payload) {
  try {
    app.emit(name, payload);
  } catch (const std::exception&) {
  }
}

// The log and the caller get the same prefixed text. Only `AudioError` is reworded; other
// exceptions pass through as they are.
shell::json device_list_command(shell::App& app, Scope scope, const std::string& prefix) {
  auto audio = app.state<AudioState>().deps().audio;
  try {
    return shell::raw_json(to_ordered_json(list_audio_devices(*audio, scope)));
  } catch (const AudioError& e) {
    std::string text = prefix + e.what();
    shell::log::error(text);
    throw shell::Error(text);
  }
}

// The log and the caller get different wording around the same cause.
SpeakerInput open_input(platform::audio::AudioSystem& audio, const std::optional<std::string>& device_id) {
  try {
    return SpeakerInput::create(audio, device_id);
  } catch (const AudioError& e) {
    shell::log::error(std::string("Failed to create speaker input: ") + e.what());
    throw shell::Error(std::string("Failed to access system audio: ") + e.what());
  }
}

std::unique_ptr<SpeakerStream> start_stream(SpeakerInput input) {
  try {
    return SpeakerInput::stream(std::move(input));
  } catch (const AudioError& e) {
    throw shell::Error(e.what());
  }
}

// What a capture refuses to start with: the update_vad_config rules, plus a hop of at
// least one sample.
std::optional<std::string> start_config_violation(const VadConfig& c) {
  // The shared rules come first, so settings that break both report the range error; hop_size 0
  // with the rest in range gets as far as the second check.
  if (auto violation = vad_config_violation(c)) return violation;
  if (c.hop_size == 0) return "Invalid hop_size: must be at least 1";
  return std::nullopt;
}

}  // namespace

// The device lists and the two probes open sound-server connections that can take seconds
// on a stuck server: they run on the blocking pool, never on the main thread.
boost::asio::awaitable<shell::json> get_input_devices_command(shell::App& app, shell::Invoke) {
  auto& app_ref = app;
  co_return co_await app.runtime().blocking(
      [&app_ref] { return device_list_command(app_ref, Scope::input, "Failed to get input devices: "); });
}

boost::asio::awaitable<shell::json> get_output_devices_command(shell::App& app, shell::Invoke) {
  auto& app_ref = app;
  co_return co_await app.runtime().blocking(
      [&app_ref] { return device_list_command(app_ref, Scope::output, "Failed to get output devices: "); });
}

boost::asio::awaitable<shell::json> get_audio_sample_rate_command(shell::App& app, shell::Invoke) {
  auto audio = app.state<AudioState>().deps().audio;
  // The lambda borrows `audio` from the coroutine frame, so the call has to be awaited here and
  // not detached.
  co_return co_await app.runtime().blocking([&audio]() -> shell::json {
    // The rate is reported as found: a probe may answer 192000, which a start would refuse.
    auto stream = start_stream(open_input(*audio, std::nullopt));
    std::uint32_t rate = stream->sample_rate();
    stream.reset();  // the probe's capture is gone before the answer
    return rate;
  });
}

boost::asio::awaitable<shell::json> check_system_audio_access_command(shell::App& app, shell::Invoke) {
  auto audio = app.state<AudioState>().deps().audio;
  co_return co_await app.runtime().blocking([&audio]() -> shell::json {
    try {
      SpeakerInput::create(*audio, std::nullopt);  // released at once: the tap only
      return true;
    } catch (const std::exception& e) {
      // A failure is an answer here, not an error: the caller gets false and the reason goes to
      // the log only.
      shell::log::error(std::string("System audio access check failed: ") + e.what());
      return false;
    }
  });
}

boost::asio::awaitable<shell::json> request_system_audio_access_command(shell::App& app, shell::Invoke) {
  auto audio = app.state<AudioState>().deps().audio;
  // Starting the program does not wait for it, so this runs on the task itself.
  std::optional<std::string> error;
  try {
    audio->open_sound_settings();
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    shell::log::error("Failed to open system preferences: " + *error);
    throw shell::Error(*error);
  }
  co_return nullptr;
}

boost::asio::awaitable<shell::json> start_system_audio_capture_command(shell::App& app, shell::Invoke call) {
  // The arguments are read before the slot is reserved, so a malformed one fails with nothing to
  // release.
  auto vad_arg = shell::optional_arg<VadConfig>(call, "vadConfig");
  auto device_id = shell::optional_arg<std::string>(call, "deviceId");
  auto streaming = shell::optional_arg<StreamingOptions>(call, "streaming");
  auto& state = app.state<AudioState>();
  auto deps = state.deps();

  // The task object reserves the slot from the check to the store, so of overlapping
  // starts exactly one gets past this point.
  auto task = std::make_shared<CaptureTask>(app.runtime().io());
  bool reserved = locked(state.capture_task, "Failed to acquire lock: ", [&](std::shared_ptr<CaptureTask>& slot) {
    if (slot) return false;
    slot = task;
    return true;
  });
  if (!reserved) {
    shell::log::warn("Capture already running");
    throw shell::Error("Capture already running");
  }
  // Compares before clearing, so a slot that was emptied or taken by a newer start is left alone.
  // It takes the lock directly because a throw from `locked` would replace the failure being
  // reported.
  auto release_reservation = [&] {
    auto lock = state.capture_task.lock();
    if (*lock == task) lock->reset();
  };

  try {
    if (vad_arg) {
      if (auto violation = start_config_violation(*vad_arg)) throw shell::Error(*violation);
      // Stored before the device is opened, so the new settings stay in force even if the rest of
      // the start fails.
      locked(state.vad_config, "Failed to acquire VAD config lock: ", [&](VadConfig& c) { c = *vad_arg; });
    }
    auto stream = start_stream(open_input(*deps.audio, device_id));
    std::uint32_t rate = stream->sample_rate();
    // Both ends are accepted: 8000 and 96000 pass, 7999 and 96001 are refused.
    if (rate < 8000 || rate > 96000) {
      shell::log::error("Invalid sample rate: " + std::to_string(rate));
      stream.reset();
      throw shell::Error("Invalid sample rate: " + std::to_string(rate) + ". Expected 8000-96000 Hz");
    }
    // Read back from the state in either case, so a start without `vadConfig` uses the settings
    // stored last.
    VadConfig config = locked(state.vad_config, "Failed to read VAD config: ", [](VadConfig& c) { return c; });
    // The stored settings may come from update_vad_config, which accepts a zero hop.
    if (auto violation = start_config_violation(config)) throw shell::Error(*violation);
    // The flag is set before the event goes out, so a page that reacts by asking for the status
    // finds it already true.
    locked(state.is_capturing, "Failed to set capturing state: ", [](bool& on) { on = true; });
    emit_quiet(app, "capture-started", rate);
    // The stream is moved, so the task's inputs own it from here on; the settings go along as a
    // copy.
    spawn_capture_task(app, task, CaptureInputs{std::move(stream), rate, config, streaming, deps});
    // A task that already ended, or a newer capture in the slot, is left alone.
    locked(state.capture_task, "Failed to store task: ", [&](std::shared_ptr<CaptureTask>& slot) {
      if (!task->finished && (!slot || slot == task)) slot = task;
    });
  } catch (...) {
    // Frees the slot for the next start before the original exception goes on to the caller.
    release_reservation();
    throw;
  }
  co_return nullptr;
}

boost::asio::awaitable<shell::json> stop_system_audio_capture_command(shell::App& app, shell::Invoke) {
  auto& state = app.state<AudioState>();
  auto timings = state.deps().timings;
  locked(state.capture_task, "Failed to acquire task lock: ", [](std::shared_ptr<CaptureTask>& slot) {
    // The slot is emptied and the task aborted under one lock, so of two overlapping stops just
    // one aborts it. With an empty slot nothing is aborted, yet the pauses and the event still
    // follow.
    if (auto task = std::exchange(slot, nullptr)) task->abort();
  });
  co_await sleep_for(timings.stop_after_abort);
  // Until the first pause is over, status queries can still answer true.
  locked(state.is_capturing, "Failed to update capturing state: ", [](bool& on) { on = false; });
  co_await sleep_for(timings.stop_before_event);
  emit_quiet(app, "capture-stopped", nullptr);
  co_return nullptr;
}

boost::asio::awaitable<shell::json> get_capture_status_command(shell::App& app, shell::Invoke) {
  // Reads the flag and not the slot: a start that has reserved the slot but not yet set the flag
  // still counts as not capturing.
  co_return locked(app.state<AudioState>().is_capturing, "Failed to get capture status: ", [](bool& on) { return on; });
}

boost::asio::awaitable<shell::json> update_vad_config_command(shell::App& app, shell::Invoke call) {
  auto config = shell::arg<VadConfig>(call, "config");
  // Checked before the store, so refused settings leave the stored ones as they were.
  if (auto violation = vad_config_violation(config)) throw shell::Error(*violation);
  locked(app.state<AudioState>().vad_config, "Failed to update VAD config: ", [&](VadConfig& c) { c = config; });
  co_return nullptr;
}

boost::asio::awaitable<shell::json> get_vad_config_command(shell::App& app, shell::Invoke) {
  VadConfig config =
      locked(app.state<AudioState>().vad_config, "Failed to get VAD config: ", [](VadConfig& c) { return c; });
  co_return shell::raw_json(to_ordered_json(config));
}

boost::asio::awaitable<shell::json> cancel_continuous_command(shell::App& app, shell::Invoke) {
  // Sends the event, then answers after the pause. Neither the slot nor the flag is consulted, so
  // success does not tell whether a recording was running.
  emit_quiet(app, "cancel-continuous", nullptr);
  co_await sleep_for(app.state<AudioState>().deps().timings.continuous_event);
  co_return nullptr;
}

boost::asio::awaitable<shell::json> manual_stop_continuous_command(shell::App& app, shell::Invoke) {
  emit_quiet(app, "manual-stop-continuous", nullptr);
  co_await sleep_for(app.state<AudioState>().deps().timings.continuous_event);
  co_return nullptr;
}

}  // namespace pellaro
