// The shell's error type: a user-facing text. Operations throw it; the command bridge
// turns it into the call's rejection.
#pragma once
#include <stdexcept>
#include <string>

namespace shell {
struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
}  // namespace shell
