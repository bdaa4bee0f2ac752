// gdt101_regrid: remaps GDT 101 mesh fields onto a regional grid.
#include <cstdio>
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/program/start.hpp"
#include "base/source_rev.hpp"
#include "gdt101/regrid.hpp"

// Passes the arguments to run_gdt101_regrid and prints its text; output that cannot be written in
// full exits with 2, otherwise exit_with gets the status and failure text.
int main(int argc, char** argv) {
  base::keep_source_rev();
  base::start_program();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  const int status = gdt101::run_gdt101_regrid(args, out, err);
  if (!out.empty() && (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)) {
    return 2;
  }
  return base::exit_with(status, err);
}
