// The entry of sk_nexrad: informational requests, option parsing and
// dispatch to the subcommand's handler.
#pragma once

#include <span>
#include <string>

namespace sk_nexrad {

// What one run prints and its exit status: the handler's record on standard
// output and status 0, or "sk_nexrad: " + the refusal + a newline on
// standard error and status 1. Nothing reaches standard output before the
// command has completed.
struct NexradRun {
  int status = 0;
  std::string out;
  std::string err;
};

// args: the process arguments without the program's name.
NexradRun run_nexrad(std::span<const std::string> args);

// run_nexrad on the process arguments, printed; a failed write of the record
// to standard output is reported and exits 1.
int nexrad_main(int argc, char** argv);

}  // namespace sk_nexrad
