// Fuzz target: `sk_netcdf inventory` on any bytes.
#include <string>

#include "sk_netcdf/files.hpp"
#include "test_support/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  test_support::FuzzScratch scratch;
  if (!scratch.ok()) return 0;
  const std::string file = scratch.write("input", data, size).string();
  if (file.empty()) return 0;
  // The inventory text and the returned error are both dropped: a refused input is a normal run,
  // and only a crash or sanitizer report fails.
  std::string out;
  (void)sk_netcdf::run_netcdf_inventory(file, out);
  return 0;
}
