// PulseAudio behind the audio layer. Every call opens its own connection on a threaded
// mainloop (cheap on a local socket, and nothing goes stale when the daemon restarts); a
// capture keeps its connection until it is stopped.
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "platform/audio/audio.h"
#include "shell/find_program.h"

extern char** environ;

namespace platform::audio {
namespace {

// Five seconds, in the microseconds that the PulseAudio clock uses.
constexpr pa_usec_t kConnectTimeoutUsec = 5'000'000;

// Must be called while the context still exists, so failure paths copy this text before they tear
// anything down.
std::string errno_text(pa_context* ctx) { return pa_strerror(pa_context_errno(ctx)); }

// A connected context on its own mainloop thread. Methods with "locked" in their contract
// must be called with the mainloop lock held (see Lock).
class Connection {
 public:
  // Returns only with a ready context, otherwise throws. A constructor that throws never runs its
  // destructor, so each failure path below has to free what exists by then.
  explicit Connection(const std::string& client_name) {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) throw AudioError("Failed to create the PulseAudio mainloop");
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client_name.c_str());
    if (!ctx_) {
      pa_threaded_mainloop_free(loop_);
      throw AudioError("Failed to create the PulseAudio context");
    }
    // pa_threaded_mainloop_wait sleeps until somebody signals, so without this callback the loop
    // below would not notice a state change.
    pa_context_set_state_callback(ctx_, &Connection::on_signal, loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_context_unref(ctx_);
      pa_threaded_mainloop_free(loop_);
      throw AudioError("Failed to start the PulseAudio mainloop");
    }
    Lock lock(*this);
    // Never start a daemon behind the user's back: no server means no system audio.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      std::string text = errno_text(ctx_);
      // teardown takes the lock itself and then stops the loop thread, which must not be done
      // while holding it. The Lock's destructor does nothing after this.
      lock.unlock();
      teardown();
      throw AudioError(text);
    }
    bool timed_out = false;
    struct Timeout {
      pa_threaded_mainloop* loop;
      bool* flag;
    } timeout{loop_, &timed_out};
    // The timer fires on the loop thread, sets the flag and wakes the waiter. Both sides touch the
    // flag under the mainloop lock. It points at locals of this constructor, so both ways out of
    // the loop free the timer before those locals die.
    pa_time_event* timer = pa_context_rttime_new(
        ctx_, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* t = static_cast<Timeout*>(user);
          *t->flag = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timeout);
    // The state is checked before each wait with the lock held, so a change cannot slip in
    // between, and an unrelated wake-up only causes another check.
    for (;;) {
      auto state = pa_context_get_state(ctx_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state) || timed_out) {
        std::string text = timed_out ? std::string("Timed out connecting to the PulseAudio server") : errno_text(ctx_);
        if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
        lock.unlock();
        teardown();
        throw AudioError(text);
      }
      pa_threaded_mainloop_wait(loop_);
    }
    if (timer) pa_threaded_mainloop_get_api(loop_)->time_free(timer);
  }

  ~Connection() { teardown(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Scoped hold on the mainloop lock. unlock clears the pointer, so releasing early and then
  // leaving the scope unlocks only once.
  class Lock {
   public:
    explicit Lock(Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { unlock(); }
    void unlock() {
      if (loop_) pa_threaded_mainloop_unlock(std::exchange(loop_, nullptr));
    }

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_context* ctx() { return ctx_; }
  pa_threaded_mainloop* loop() { return loop_; }

  // Locked: runs an operation to its end.
  void wait_for(pa_operation* op) {
    // A null operation means the request could not even be issued. Otherwise the wait relies on
    // the request's callback to signal. Because this returns only after the operation has ended,
    // callers can let callbacks write into structs on their own stack.
    if (!op) throw AudioError(errno_text(ctx_));
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  static void on_signal(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

 private:
  // The callback is removed first so that disconnecting does not trigger it. Stopping joins the
  // loop thread and therefore comes after the unlock, and freeing comes last. The null loop_ makes
  // a second call do nothing.
  void teardown() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    ctx_ = nullptr;
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
};

struct ServerDefaults {
  std::string sink;
  std::string source;
};

// The callback is a plain function pointer and cannot capture, so the result and the loop to
// signal travel together through the void pointer. Names are copied because the server info is
// valid only during the callback. A missing name stays an empty string.
ServerDefaults read_defaults(Connection& c) {
  struct Out {
    ServerDefaults d;
    pa_threaded_mainloop* loop;
  } out{{}, c.loop()};
  c.wait_for(pa_context_get_server_info(
      c.ctx(),
      [](pa_context*, const pa_server_info* info, void* user) {
        auto* o = static_cast<Out*>(user);
        if (info) {
          if (info->default_sink_name) o->d.sink = info->default_sink_name;
          if (info->default_source_name) o->d.source = info->default_source_name;
        }
        pa_threaded_mainloop_signal(o->loop, 0);
      },
      &out));
  return out.d;
}

// Keeps an unknown sink apart from a known one without a monitor, which create_tap reports with
// different texts.
struct SinkFacts {
  bool found = false;
  std::string monitor;
};

SinkFacts read_sink(Connection& c, const std::string& name) {
  struct Out {
    SinkFacts f;
    pa_threaded_mainloop* loop;
  } out{{}, c.loop()};
  c.wait_for(pa_context_get_sink_info_by_name(
      c.ctx(), name.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto* o = static_cast<Out*>(user);
        // An entry arrives with eol 0 and the end of the list with a positive value. An unknown
        // name gives a negative one, so found stays false and nothing is thrown here.
        if (eol == 0 && info) {
          o->f.found = true;
          if (info->monitor_source_name) o->f.monitor = info->monitor_source_name;
        }
        pa_threaded_mainloop_signal(o->loop, 0);
      },
      &out));
  return out.f;
}

std::optional<std::uint32_t> read_source_rate(Connection& c, const std::string& name) {
  struct Out {
    std::optional<std::uint32_t> rate;
    pa_threaded_mainloop* loop;
  } out{{}, c.loop()};
  c.wait_for(pa_context_get_source_info_by_name(
      c.ctx(), name.c_str(),
      [](pa_context*, const pa_source_info* info, int eol, void* user) {
        auto* o = static_cast<Out*>(user);
        if (eol == 0 && info) o->rate = info->sample_spec.rate;
        pa_threaded_mainloop_signal(o->loop, 0);
      },
      &out));
  return out.rate;
}

// A record stream on a sink's monitor: FLOAT32LE mono at the monitor's rate. The read
// callback hands each peeked fragment straight to the IoProc and drops it.
class PulseCapture : public CaptureDevice {
 public:
  // If this throws, conn_ is still destroyed but the destructor body is not run, so the failure
  // paths after the stream exists call release_locked themselves.
  PulseCapture(const std::string& client_name, const std::string& source, std::uint32_t rate,
               const AggregateDescription& d, IoProc proc, void* client)
      : conn_(client_name), proc_(proc), client_(client) {
    Connection::Lock lock(conn_);
    // One channel makes the server mix the monitor down to mono, and using the monitor's own rate
    // avoids resampling.
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, d.name.c_str());
    pa_proplist_sets(props, "capture.uid", d.uid.c_str());
    stream_ = pa_stream_new_with_proplist(conn_.ctx(), d.name.c_str(), &spec, nullptr, props);
    pa_proplist_free(props);
    if (!stream_) throw AudioError(errno_text(conn_.ctx()));
    pa_stream_set_state_callback(
        stream_,
        [](pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        conn_.loop());
    pa_stream_set_read_callback(stream_, &PulseCapture::on_read, this);
    // A value of -1 leaves the choice to the server. Only fragsize is set, to 20 ms of audio: at
    // 48000 Hz that is 960 samples of 4 bytes, or 3840 bytes.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    // DONT_MOVE ties the stream to this source, so the server will not shift it to another device
    // and record the wrong mix. ADJUST_LATENCY lets the server fit the source's latency to the
    // fragment size.
    if (pa_stream_connect_record(stream_, source.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
      std::string text = errno_text(conn_.ctx());
      release_locked();
      throw AudioError(text);
    }
    for (;;) {
      auto state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        std::string text = errno_text(conn_.ctx());
        release_locked();
        throw AudioError(text);
      }
      pa_threaded_mainloop_wait(conn_.loop());
    }
    // From now on a stream that fails (its source removed, the server gone: a dead context
    // fails its streams) is reported to the callback once; our own stop unhooks this first.
    pa_stream_set_state_callback(stream_, &PulseCapture::on_state, this);
  }

  ~PulseCapture() override { stop(); }

  // Callbacks run with the mainloop lock held, so getting the lock here means none is running, and
  // once they are unhooked none can start. The IoProc must not call this, since the lock may not
  // be taken from the loop thread.
  void stop() override {
    Connection::Lock lock(conn_);
    release_locked();
  }

 private:
  void release_locked() {
    // Lets stop be called repeatedly and again from the destructor.
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Mainloop thread, lock held.
  static void on_state(pa_stream* s, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    // Good states are ignored, and lost_ keeps a second bad state from producing a second report.
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(s)) || self->lost_) return;
    self->lost_ = true;
    int error = pa_context_errno(pa_stream_get_context(s));
    self->lost_reason_ = error != 0 ? pa_strerror(error) : "the capture stream ended";
    // The text is kept in a member, so the pointer handed out stays valid after this function
    // returns, for as long as the capture lives.
    IoCycle last;
    last.lost = self->lost_reason_.c_str();
    self->proc_(self->client_, last);
  }

  // Mainloop thread, lock held. Real-time path: no allocation, no waiting.
  static void on_read(pa_stream* s, size_t, void* user) {
    auto* self = static_cast<PulseCapture*>(user);
    // One notification can cover several fragments, so the queue is drained before returning.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means that the buffer is empty, so there is no fragment to drop.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      IoCycle cycle;
      // The rate is filled in even when no samples follow: a hole or a block not aligned for float
      // still produces a cycle, with an empty span.
      if (const pa_sample_spec* spec = pa_stream_get_sample_spec(s)) cycle.actual_rate = spec->rate;
      // data == nullptr is a hole in the stream: nothing to hand over.
      if (data && reinterpret_cast<std::uintptr_t>(data) % alignof(float) == 0)
        cycle.samples = std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float));
      self->proc_(self->client_, cycle);
      // Comes after the callback because the span points into the fragment's own memory. A hole
      // has to be dropped too, or the next peek would return it again.
      pa_stream_drop(s);
    }
  }

  // Declared first so that it is destroyed last, after the destructor has released the stream that
  // lives on its context.
  Connection conn_;
  pa_stream* stream_ = nullptr;
  IoProc proc_;
  void* client_;
  bool lost_ = false;
  std::string lost_reason_;
};

// Holds only names and a rate, no server resource. The rate is the one read when the tap was
// created, and each start opens a new connection.
class PulseTap : public Tap {
 public:
  PulseTap(std::string client_name, std::string monitor, std::uint32_t rate)
      : client_name_(std::move(client_name)), monitor_(std::move(monitor)), rate_(rate) {}
  std::string uid() override { return monitor_; }
  double format_rate() override { return rate_; }
  std::unique_ptr<CaptureDevice> start(const AggregateDescription& d, IoProc proc, void* client) override {
    return std::make_unique<PulseCapture>(client_name_, monitor_, rate_, d, proc, client);
  }

 private:
  std::string client_name_;
  std::string monitor_;
  std::uint32_t rate_;
};

class PulseSystem : public AudioSystem {
 public:
  explicit PulseSystem(std::string client_name) : client_name_(std::move(client_name)) {}

  std::vector<DeviceEntry> devices() override {
    Connection c(client_name_);
    // Declared after the connection, so it is released before the connection's destructor stops
    // the loop.
    Connection::Lock lock(c);
    struct Out {
      std::vector<DeviceEntry> list;
      pa_threaded_mainloop* loop;
    } out{{}, c.loop()};
    c.wait_for(pa_context_get_sink_info_list(
        c.ctx(),
        [](pa_context*, const pa_sink_info* info, int eol, void* user) {
          auto* o = static_cast<Out*>(user);
          if (eol == 0 && info) {
            DeviceEntry e;
            if (info->name) e.uid = info->name;
            if (info->description) e.name = info->description;
            // PulseAudio reports no buffer counts in this form, so 0 and 1 simply mark the
            // direction: a sink is output only, and a source further down is input only.
            e.input_buffers = 0;
            e.output_buffers = 1;
            o->list.push_back(std::move(e));
          }
          // Signals only at the end of the list or on an error, as the waiter has nothing to do
          // for single entries.
          if (eol) pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    c.wait_for(pa_context_get_source_info_list(
        c.ctx(),
        [](pa_context*, const pa_source_info* info, int eol, void* user) {
          auto* o = static_cast<Out*>(user);
          // A sink's monitor is that sink's tap, not an input device.
          if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX) {
            DeviceEntry e;
            if (info->name) e.uid = info->name;
            if (info->description) e.name = info->description;
            e.input_buffers = 1;
            e.output_buffers = 0;
            o->list.push_back(std::move(e));
          }
          if (eol) pa_threaded_mainloop_signal(o->loop, 0);
        },
        &out));
    return out.list;
  }

  std::optional<std::string> default_device(Scope scope) override {
    Connection c(client_name_);
    Connection::Lock lock(c);
    auto d = read_defaults(c);
    const std::string& name = scope == Scope::output ? d.sink : d.source;
    if (name.empty()) return std::nullopt;
    return name;
  }

  // Looks up the sink, then its monitor, then the monitor's rate, and throws with its own text at
  // whichever step finds nothing. This connection is closed on return; the tap keeps only the
  // results.
  std::unique_ptr<Tap> create_tap(const std::string& output_uid) override {
    Connection c(client_name_);
    Connection::Lock lock(c);
    auto sink = read_sink(c, output_uid);
    if (!sink.found) throw AudioError("No output device " + output_uid);
    if (sink.monitor.empty()) throw AudioError("Output device " + output_uid + " has no monitor source");
    auto rate = read_source_rate(c, sink.monitor);
    if (!rate) throw AudioError("Monitor source " + sink.monitor + " is gone");
    return std::make_unique<PulseTap>(client_name_, sink.monitor, *rate);
  }

  void open_sound_settings() override {
    static const std::vector<std::vector<std::string>> candidates = {
        {"pavucontrol"}, {"pavucontrol-qt"}, {"gnome-control-center", "sound"}};
    for (const auto& argv : candidates) {
      // Takes the first candidate that is installed. If that one then fails to start, the error is
      // thrown and later candidates are not tried.
      if (!shell::find_program(argv[0])) continue;
      std::vector<char*> args;
      // posix_spawnp wants non-const pointers and a closing null. The strings belong to the static
      // list, so the pointers stay valid throughout.
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      // The program gets /dev/null for input, output and errors, so it neither reads from nor
      // writes to this process's terminal.
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      // posix_spawnp returns the error number directly, so the message uses rc and not errno.
      int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) throw AudioError("Failed to start " + argv[0] + ": " + std::strerror(rc));
      // Reap it whenever it ends; its outcome is not ours to read.
      std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
      return;
    }
    throw AudioError("There is no sound settings program to open (install pavucontrol)");
  }

 private:
  std::string client_name_;
};

}  // namespace

// No connection is made here, so an absent server shows up only as an AudioError from a later
// call.
std::shared_ptr<AudioSystem> make_pulse_audio_system(const std::string& client_name) {
  return std::make_shared<PulseSystem>(client_name);
}

}  // namespace platform::audio
