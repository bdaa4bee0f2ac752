// grib2_lister INPUT OUTPUT_DIR INDEX...
#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "gdt101/lister.hpp"

// Answers a help request before anything else, with status 1 if the text cannot be written in
// full; otherwise runs the lister and passes its status and failure text to exit_with.
int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto help = gdt101::grib2_lister_help(args)) {
    const bool written = std::fwrite(help->data(), 1, help->size(), stdout) == help->size() && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  std::string err;
  const int status = gdt101::run_grib2_lister(args, err);
  return base::exit_with(status, err);
}
