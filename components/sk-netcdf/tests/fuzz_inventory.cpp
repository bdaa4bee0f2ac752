// Fuzz target: `sk_netcdf inventory` on any bytes.
#include <string>

#include "fuzz_input.hpp"
#include "sk_netcdf/files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sk_netcdf_fuzz::Scratch scratch;
  if (!scratch.ok()) return 0;
  const std::string file = scratch.write_input(data, size);
  if (file.empty()) return 0;
  std::string out;
  (void)sk_netcdf::run_netcdf_inventory(file, out);
  return 0;
}
