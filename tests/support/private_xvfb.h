// An X server of the test's own (Xvfb), for tests that must see the whole screen or every
// key: the shared test display has other tests' windows mapped over any spot at any time.
#pragma once
#include <sys/types.h>

#include <string>

namespace pellaro::testing {

class PrivateXvfb {
 public:
  /// Starts Xvfb on a free display number; empty display() when it cannot be started.
  PrivateXvfb();
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  /// ":N", or empty.
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
};

}  // namespace pellaro::testing
