// The one owner of Xlib's process-wide error handler. Every layer that needs to know
// whether its requests failed (key grabs, display capture) traps its own connection here;
// traps on different connections may overlap, and errors of any other connection (GDK's)
// go to the handler that was installed before the first trap.
#pragma once

typedef struct _XDisplay Display;

namespace platform::x11 {

class ErrorTrap {
 public:
  /// Starts recording the errors of `display`'s requests made from now on (earlier
  /// requests are flushed first and are not this trap's).
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  /// Waits for the server's answers and returns the first error code (0 when none); the
  /// trap ends. Later calls answer the same code.
  int finish();

 private:
  Display* display_;
  bool done_ = false;
  int error_ = 0;
};

}  // namespace platform::x11
