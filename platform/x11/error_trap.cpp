#include "platform/x11/error_trap.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace platform::x11 {
namespace {

struct Trapped {
  int depth = 0;  // traps open on this connection
  int error = 0;  // first error code while any is open
};

// Xlib calls the handler with the connection's own lock held: no X call under `mutex`.
std::mutex mutex;
std::map<::Display*, Trapped> trapped;
XErrorHandler previous = nullptr;
std::once_flag installed;

int handler(::Display* display, XErrorEvent* event) {
  XErrorHandler next;
  {
    std::lock_guard lock(mutex);
    if (auto it = trapped.find(display); it != trapped.end()) {
      if (!it->second.error) it->second.error = event->error_code;
      return 0;
    }
    next = previous;
  }
  return next ? next(display, event) : 0;
}

}  // namespace

ErrorTrap::ErrorTrap(::Display* display) : display_(display) {
  // Installed once and never taken back: a trap ending never pulls the handler from under
  // another one that is still open.
  std::call_once(installed, [] {
    XErrorHandler before = XSetErrorHandler(handler);
    std::lock_guard lock(mutex);
    previous = before;
  });
  XSync(display_, False);
  std::lock_guard lock(mutex);
  auto& entry = trapped[display_];
  if (entry.depth++ == 0) entry.error = 0;
}

ErrorTrap::~ErrorTrap() { finish(); }

int ErrorTrap::finish() {
  if (done_) return error_;
  XSync(display_, False);
  std::lock_guard lock(mutex);
  auto it = trapped.find(display_);
  error_ = it->second.error;
  if (--it->second.depth == 0) trapped.erase(it);
  done_ = true;
  return error_;
}

}  // namespace platform::x11
