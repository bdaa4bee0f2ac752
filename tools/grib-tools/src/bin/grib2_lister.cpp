// grib2_lister INPUT OUTPUT_DIR INDEX...
#include <string>
#include <vector>

#include "base/exit.hpp"
#include "base/source_rev.hpp"
#include "gdt101/lister.hpp"

int main(int argc, char** argv) {
  base::keep_source_rev();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string err;
  const int status = gdt101::run_grib2_lister(args, err);
  return base::exit_with(status, err);
}
