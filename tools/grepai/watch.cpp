#include "grepai/watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <stdexcept>

#include "grepai/index.h"
#include "grepai/indexer.h"

namespace grepai {
namespace {

using Steady = std::chrono::steady_clock;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string replaced_line(const std::string& name) {
  return "Replaced invalid UTF-8 bytes in " + name + " with U+FFFD; the rest of it is indexed";
}

void complain(const std::string& line) {
  std::fputs(("Error: " + line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

constexpr std::uint32_t kRootEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_MODIFY |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kStateEvents =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

/// How often a rebuild starts over when its new files are deleted while it writes them, so
/// that a folder that keeps failing in another way ends the watcher in the end.
constexpr int kRebuildAttempts = 100;

/// Thrown to end the watcher with exit code 1 after its error line.
struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Watcher {
 public:
  Watcher(const Paths& paths, WatchTiming timing) : paths_(paths), timing_(timing) {}
  ~Watcher() {
    writer_.reset();
    if (inotify_ >= 0) ::close(inotify_);
    if (signals_ >= 0) ::close(signals_);
  }

  int run() {
    try {
      start();
      if (!recovering([&] { return build(); })) return 0;
      loop();
      return 0;
    } catch (const Fatal& e) {
      complain(e.what());
      return 1;
    } catch (const std::exception& e) {
      complain(std::string("grepai watch failed: ") + e.what());
      return 1;
    }
  }

 private:
  void start() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) throw Fatal(std::string("sigprocmask: ") + std::strerror(errno));
    signals_ = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals_ < 0) throw Fatal(std::string("signalfd: ") + std::strerror(errno));

    init_workspace(paths_);
    take_lock();
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify_ < 0) throw Fatal(std::string("inotify: ") + std::strerror(errno));
    // Watching starts before the first scan, so a file written during the scan is seen.
    root_wd_ = ::inotify_add_watch(inotify_, paths_.root.c_str(), kRootEvents);
    if (root_wd_ < 0) throw Fatal("cannot watch " + paths_.root.string() + ": " + std::strerror(errno));
    watch_state_dir();
  }

  void take_lock() {
    lock_.reset();
    auto lock = WriterLock::try_take(paths_);
    if (!lock) {
      auto holder = lock_holder(paths_);
      throw Fatal("another grepai watch is already running in " + paths_.root.string() +
                  (holder && *holder > 0 ? " (pid " + std::to_string(*holder) + ")" : ""));
    }
    lock_ = std::make_unique<WriterLock>(std::move(*lock));
  }

  void watch_state_dir() {
    state_wd_ = ::inotify_add_watch(inotify_, paths_.dir.c_str(), kStateEvents);
    if (state_wd_ < 0) throw Fatal("cannot watch " + paths_.dir.string() + ": " + std::strerror(errno));
  }

  bool stop_requested() {
    pollfd p{signals_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  /// Opens the index (replacing unusable files), scans the folder and records the time.
  /// False when a stop signal came during the scan.
  bool build() {
    if (!writer_) {
      writer_ = std::make_unique<Writer>(paths_);
      if (writer_->replaced()) say("Rebuilding the index (" + *writer_->replaced() + ")");
    }
    auto totals = full_scan(*writer_, paths_, [&] { return stop_requested(); });
    if (!totals) return false;
    for (const auto& [name, reason] : totals->skipped_reasons) say("Skipped " + name + ": " + reason);
    for (const auto& name : totals->replaced_invalid_utf8) say(replaced_line(name));
    // "unchanged" comes after "skipped" so that readers of the older line still find theirs.
    say("Initial scan complete: " + std::to_string(totals->indexed) + " files indexed, " +
        std::to_string(totals->chunks) + " chunks created, " + std::to_string(totals->removed) + " files removed, " +
        std::to_string(totals->skipped) + " skipped, " + std::to_string(totals->unchanged) + " unchanged");
    say("Symbol index built: " + std::to_string(writer_->counts().symbols) + " symbols extracted");
    write_last_index_time(paths_, Clock::now());
    return true;
  }

  /// The index folder, its files or the lock were deleted or replaced under us.
  bool state_lost() const {
    std::error_code ec;
    return !std::filesystem::is_directory(paths_.dir, ec) || !lock_ || !lock_->still_ours() ||
           (writer_ && !writer_->files_intact());
  }

  /// Runs a step that writes the index folder. When it fails because the folder or its files
  /// went meanwhile (what failed was writing into them), the watcher starts over with new
  /// ones instead of ending; any other failure is the caller's.
  template <class Step>
  bool recovering(Step step) {
    try {
      return step();
    } catch (const Fatal&) {
      throw;
    } catch (const std::exception&) {
      if (!state_lost()) throw;
    }
    return rebuild();
  }

  /// The index files or the lock were deleted or replaced under us: start over with new ones.
  /// They can go again while the new ones are written: that starts over again. A folder that
  /// cannot be made at all is a failure.
  bool rebuild() {
    say("Index files were removed; rebuilding the index");
    for (int attempt = 1;; ++attempt) {
      // The index goes first when the whole folder is removed: then there is nothing to watch.
      std::error_code ec;
      if (!std::filesystem::is_directory(paths_.root, ec))
        throw Fatal("the watched folder " + paths_.root.string() + " was removed or moved");
      bool made = false;
      try {
        writer_.reset();
        pending_.clear();
        init_workspace(paths_);
        made = true;
        if (!lock_ || !lock_->still_ours()) take_lock();
        watch_state_dir();
        return build();
      } catch (const Fatal&) {
        throw;
      } catch (const std::exception&) {
        if (!made || attempt == kRebuildAttempts || !state_lost()) throw;
      }
    }
  }

  void index_pending() {
    auto names = std::move(pending_);
    pending_.clear();
    writer_->begin();
    std::vector<std::string> lines;
    try {
      for (const auto& name : names) {
        auto result = sync_file(*writer_, paths_, name, std::nullopt, true);
        switch (result.outcome) {
          case Outcome::indexed:
            lines.push_back("Indexed " + name + " (" + std::to_string(result.chunks) +
                            (result.chunks == 1 ? " chunk)" : " chunks)"));
            if (result.replaced_invalid_utf8) lines.push_back(replaced_line(name));
            break;
          case Outcome::removed:
            lines.push_back("Removed " + name + " from the index");
            break;
          case Outcome::skipped:
            lines.push_back("Skipped " + name + ": " + result.reason);
            break;
          case Outcome::unchanged:
            break;
        }
      }
      writer_->commit();
    } catch (...) {
      writer_->rollback();
      throw;
    }
    for (const auto& line : lines) say(line);
    write_last_index_time(paths_, Clock::now());
  }

  /// Reads the queued events into the pending work.
  void read_events() {
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        std::string name = event->len ? std::string(event->name) : std::string();
        if (event->mask & IN_Q_OVERFLOW) {
          rescan_ = true;
        } else if (event->wd == root_wd_) {
          if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
            throw Fatal("the watched folder " + paths_.root.string() + " was removed or moved");
          if (name == ".grepai") {
            check_state_ = true;
          } else if (is_indexed_name(name)) {
            auto now = Steady::now();
            if (pending_.empty()) first_event_ = now;
            last_event_ = now;
            pending_.insert(name);
          }
        } else if (event->wd == state_wd_) {
          check_state_ = true;
        }
      }
    }
  }

  int timeout_ms(Steady::time_point now) const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    auto next = last_check_ + timing_.integrity_check;
    if (!pending_.empty()) next = std::min({next, last_event_ + timing_.settle, first_event_ + timing_.max_delay});
    return static_cast<int>(std::max<long long>(0, duration_cast<milliseconds>(next - now).count() + 1));
  }

  void loop() {
    last_check_ = Steady::now();
    for (;;) {
      pollfd fds[2] = {{signals_, POLLIN, 0}, {inotify_, POLLIN, 0}};
      int rc = ::poll(fds, 2, timeout_ms(Steady::now()));
      if (rc < 0 && errno != EINTR) throw Fatal(std::string("poll: ") + std::strerror(errno));
      if (fds[0].revents & POLLIN) return;
      if (fds[1].revents & POLLIN) read_events();

      auto now = Steady::now();
      if (check_state_ || now - last_check_ >= timing_.integrity_check) {
        check_state_ = false;
        last_check_ = now;
        if (state_lost()) {
          if (!rebuild()) return;
          continue;
        }
      }
      if (rescan_) {
        rescan_ = false;
        pending_.clear();
        if (!recovering([&] { return build(); })) return;
        continue;
      }
      if (!pending_.empty() && (now - last_event_ >= timing_.settle || now - first_event_ >= timing_.max_delay)) {
        bool go = recovering([&] {
          try {
            index_pending();
            return true;
          } catch (const std::exception& e) {
            if (state_lost()) throw;
            // The files were damaged under us; opening them again checks them and replaces
            // what cannot be used.
            say(std::string("Index could not be updated (") + e.what() + "); rebuilding the index");
            writer_.reset();
            return build();
          }
        });
        if (!go) return;
      }
    }
  }

  Paths paths_;
  WatchTiming timing_;
  int signals_ = -1;
  int inotify_ = -1;
  int root_wd_ = -1;
  int state_wd_ = -1;
  std::unique_ptr<WriterLock> lock_;
  std::unique_ptr<Writer> writer_;
  std::set<std::string> pending_;
  Steady::time_point first_event_, last_event_, last_check_;
  bool check_state_ = false;
  bool rescan_ = false;
};

}  // namespace

int run_watch(const Paths& paths, WatchTiming timing) { return Watcher(paths, timing).run(); }

}  // namespace grepai
