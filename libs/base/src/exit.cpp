/*
 * Writes non-empty text to standard error and hands the status back unchanged.
 */
#include "base/exit.hpp"

#include <cstdio>

namespace base {

int exit_with(int status, std::string_view text) {
  if (!text.empty()) {
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    (void)std::fflush(stderr);
  }
  return status;
}

}  // namespace base
