// How a program ends: its error text, if any, goes to standard error as it
// stands, and the status becomes the exit code.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Writes text (unchanged; callers end it with a newline where they want one)
// to standard error and returns status, for `return base::exit_with(...)`
// from main. A failed write to standard error does not change the status.
int exit_with(int status, std::string_view text);

// The same for an error record: its message and a newline, with status 1
// unless given.
template <ErrorRecord E>
int exit_with_error(const E& error, int status = 1) {
  std::string text = std::string(error.message());
  text += '\n';
  return exit_with(status, text);
}

}  // namespace base
