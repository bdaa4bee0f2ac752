// The whole run of sk_goes: the informational switches, the options, the
// dispatch to list, fetch, cwp, cloud-top or verify, and the outcome (the
// record on standard output with status 0, or "sk_goes: {message}\n" on
// standard error with status 1).
#pragma once

#include <span>
#include <string>

namespace sk_goes {

struct GoesOutcome {
  int status = 0;
  std::string out;
  std::string err;
};

// `args` are the arguments after the program path.
GoesOutcome goes_tool_main(std::span<const std::string> args);

}  // namespace sk_goes
