/*
 * Turns a compiler-mangled type name into readable text, falling back to the input on failure.
 */
#include "shell/state.h"

#include <cxxabi.h>

#include <cstdlib>

namespace shell {
std::string demangle(const char* mangled) {
  int status = 0;
  char* name = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string result = status == 0 && name ? name : mangled;
  // The demangler allocates the name with malloc, and result already holds a copy; freeing null
  // does nothing.
  std::free(name);
  return result;
}
}  // namespace shell
